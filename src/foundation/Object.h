// Object: the base of the program's value classes (String and the configuration's values).
#pragma once

namespace emberd {

class String;

/// Base of the configuration's value classes (Boolean, Integer) and of String: a value that
/// can name its class and render itself as text.
class Object {
 public:
  virtual ~Object() = default;

  /// True when `className` is this object's own class name or "Object" (case-sensitive).
  virtual bool isA(const char* className) const = 0;

  /// A new, non-temporary String with the value's text; the caller owns it.
  virtual String* toString() const = 0;
};

}  // namespace emberd
