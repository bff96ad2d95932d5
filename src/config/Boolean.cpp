// Boolean: the configuration value of one flag, its class test and its text.
#include "config/Boolean.h"

#include <cstring>

#include "foundation/String.h"

namespace emberd {

bool Boolean::isA(const char* className) const {
  return std::strcmp(className, "Boolean") == 0 || std::strcmp(className, "Object") == 0;
}

String* Boolean::toString() const { return new String(value ? "true" : "false"); }

}  // namespace emberd
