// One registered configuration key with its built-in and active values.
#include "config/ConfigItem.h"

#include "config/Boolean.h"
#include "config/Integer.h"

namespace emberd {

namespace {

// Picks the class by name through isA; a value that is neither Boolean nor Integer is cast to
// String unchecked, so a further class needs a branch here and in takeValueOf(). The caller owns
// the result.
Object* copyOf(const Object& value) {
  if (value.isA("Boolean")) return new Boolean(static_cast<const Boolean&>(value).value);
  if (value.isA("Integer")) return new Integer(static_cast<const Integer&>(value).value);
  return new String(static_cast<const String&>(value));
}

}  // namespace

ConfigItem::ConfigItem(const char* name, Object* defaultValue)
    : name(name), defaultValue(defaultValue), activeValue(copyOf(*defaultValue)) {}

std::unique_ptr<ConfigItem> ConfigItem::copy() const {
  // The constructor first makes the active value a copy of the default; takeValueOf() then
  // overwrites it and isDefault.
  auto copied = std::make_unique<ConfigItem>(name.cString(), copyOf(*defaultValue));
  copied->takeValueOf(*this);
  return copied;
}

// Only the other item's class is tested, so both items must hold the same class.
void ConfigItem::takeValueOf(const ConfigItem& other) {
  const Object& value = *other.activeValue;
  if (value.isA("Boolean")) {
    static_cast<Boolean&>(*activeValue).value = static_cast<const Boolean&>(value).value;
  } else if (value.isA("Integer")) {
    static_cast<Integer&>(*activeValue).value = static_cast<const Integer&>(value).value;
  } else {
    String& text = static_cast<String&>(*activeValue);
    const String& wanted = static_cast<const String&>(value);
    // An equal text is not assigned again.
    if (!text.equals(wanted.cString())) text.assign(wanted.cString());
  }
  isDefault = other.isDefault;
}

}  // namespace emberd
