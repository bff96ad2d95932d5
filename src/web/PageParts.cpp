#include "web/PageParts.h"

namespace emberd {

PageParts pageParts;

String PageParts::build(Builder builder) {
  if (!builder) return String();
  String* part = builder();
  if (!part) return String();
  return String(part);
}

}  // namespace emberd
