// Boolean: the configuration value class that holds one flag.
#pragma once

#include "foundation/Object.h"

namespace emberd {

/// A configuration value holding one flag; rendered as "true" or "false".
class Boolean : public Object {
 public:
  explicit Boolean(bool value) : value(value) {}

  bool isA(const char* className) const override;
  String* toString() const override;

  bool value;
};

}  // namespace emberd
