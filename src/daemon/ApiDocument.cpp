// ApiDocument: the OpenAPI 3 document of the JSON API, built once with nlohmann::json.
#include "daemon/ApiDocument.h"

#include <nlohmann/json.hpp>

#include "foundation/BuildConstants.h"

namespace emberd {

namespace {
using nlohmann::json;

json build() {
  return json{{"openapi", "3.0.3"},
              {"info", {{"title", std::string(kProductName) + " API"}, {"version", kVersion}}},
              {"paths", json::object()}};
}
}  // namespace

const std::string& ApiDocument::text() {
  static const std::string document = build().dump(1);
  return document;
}

}  // namespace emberd
