// Integer: the configuration value class that holds one signed 32-bit number.
#pragma once

#include "foundation/Object.h"

namespace emberd {

/// A configuration value holding one signed 32-bit number; rendered in decimal.
class Integer : public Object {
 public:
  explicit Integer(int value) : value(value) {}

  bool isA(const char* className) const override;
  String* toString() const override;

  int value;
};

}  // namespace emberd
