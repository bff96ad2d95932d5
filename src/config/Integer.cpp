// Integer: the configuration value of one number, its class test and its text.
#include "config/Integer.h"

#include <cstring>

#include "foundation/String.h"

namespace emberd {

bool Integer::isA(const char* className) const {
  return std::strcmp(className, "Integer") == 0 || std::strcmp(className, "Object") == 0;
}

String* Integer::toString() const { return new String(&(emptyString + value)); }

}  // namespace emberd
