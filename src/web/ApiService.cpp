// The installed JSON API service of the process.
#include "web/ApiService.h"

#include <atomic>

namespace emberd {

namespace {
std::atomic<ApiService*> installedService{nullptr};
}  // namespace

void ApiService::install(ApiService* service) { installedService.store(service); }

ApiService* ApiService::installed() { return installedService.load(); }

}  // namespace emberd
