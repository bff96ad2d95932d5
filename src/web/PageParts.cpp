// PageParts: building a generated part through its registered builder.
#include "web/PageParts.h"

namespace emberd {

PageParts pageParts;

void PageParts::build(Builder builder, std::string& into) {
  // Builders append, so a reused text would keep its old part.
  into.clear();
  if (builder) builder(into);
}

}  // namespace emberd
