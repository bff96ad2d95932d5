#include "config/Config.h"

namespace emberd {

Config::Config() : debug(new String("")), logDir(new String("/var/log/Emberd")) {}

Config::~Config() {
  delete debug;
  delete logDir;
}

}  // namespace emberd
