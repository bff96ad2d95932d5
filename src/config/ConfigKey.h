// ConfigKey: the name of a registered configuration item, as Config's getters and setters take it.
#pragma once

namespace emberd {

/// The name of a registered configuration item, as the getters and setters of Config take it.
/// Code names items through the constants of ConfigKeys.h, so a misspelt key does not compile;
/// building one from a text (explicit) is for the configuration file's own keys and for tests.
class ConfigKey {
 public:
  explicit constexpr ConfigKey(const char* name) : name_(name) {}
  constexpr const char* name() const { return name_; }

 private:
  const char* name_;
};

}  // namespace emberd
