/*
 * Clones the default by its runtime class, so a later change to the active value leaves the
 * default as it was.
 */
#include "config/ConfigItem.h"

#include "config/Boolean.h"
#include "config/Integer.h"

namespace emberd {

namespace {

Object* copyOf(const Object& value) {
  if (value.isA("Boolean")) return new Boolean(static_cast<const Boolean&>(value).value);
  if (value.isA("Integer")) return new Integer(static_cast<const Integer&>(value).value);
  // Cast without a check: whatever is neither Boolean nor Integer must be a String.
  return new String(static_cast<const String&>(value));
}

}  // namespace

ConfigItem::ConfigItem(const char* name, Object* defaultValue)
    : name(name), defaultValue(defaultValue), activeValue(copyOf(*defaultValue)) {}

}  // namespace emberd
