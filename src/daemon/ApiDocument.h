// ApiDocument: the OpenAPI 3 document that describes the JSON API.
#pragma once

#include <string>

namespace emberd {

/// The OpenAPI 3 description of every endpoint of /api/v1/, served as
/// /api/v1/openapi.json: paths, methods, parameters, status codes and the schemas of the
/// bodies.
class ApiDocument {
 public:
  /// The document as JSON text, built once.
  static const std::string& text();
};

}  // namespace emberd
