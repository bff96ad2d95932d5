// ConfigItem: one registered configuration key with its built-in and active values.
#pragma once

#include <memory>

#include "foundation/Object.h"
#include "foundation/String.h"

namespace emberd {

/// One registered configuration key: its built-in value and the value in force. The active
/// value is one object for the life of the item and is changed in place, so a pointer to it
/// stays valid; it is always of the same class as the default (String, Integer or Boolean).
class ConfigItem {
 public:
  /// Takes ownership of `defaultValue`; the active value starts as an equal copy of it.
  ConfigItem(const char* name, Object* defaultValue);

  /// An item of the same name and isDefault with copies of both values.
  std::unique_ptr<ConfigItem> copy() const;
  /// Takes the active value and isDefault of an item of the same class, changing the active
  /// value in place.
  void takeValueOf(const ConfigItem& other);

  String name;
  std::unique_ptr<Object> defaultValue;
  std::unique_ptr<Object> activeValue;
  bool isDefault = true;
};

}  // namespace emberd
