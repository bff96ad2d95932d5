// Fuzzes the Accept-Language word parser: each blank-separated word of the input is added to
// one list, as the request reader does with the header's words. The list must stay within its
// 20 entries, ordered best quality first, with lower-case language and upper-case country
// letters.

#include <cctype>

#include "FuzzSupport.h"
#include "web/AcceptLanguage.h"

namespace {

void checkEntry(const emberd::AcceptLanguage::Entry& entry) {
  if (!islower(static_cast<unsigned char>(entry.language[0])) ||
      !islower(static_cast<unsigned char>(entry.language[1]))) {
    abort();
  }
  if (entry.hasCountry() && (!isupper(static_cast<unsigned char>(entry.country[0])) ||
                             !isupper(static_cast<unsigned char>(entry.country[1])))) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  std::string text = fuzz::asText(data, size);
  AcceptLanguage languages;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(" ,", start);
    if (end == std::string::npos) end = text.size();
    languages.add(text.substr(start, end - start).c_str());
    start = end + 1;
  }
  if (languages.getCount() < 0 || languages.getCount() > AcceptLanguage::kMaxEntries) abort();
  for (int i = 0; i < languages.getCount(); ++i) {
    checkEntry(languages.getEntry(i));
    if (i > 0 && languages.getEntry(i).quality > languages.getEntry(i - 1).quality) abort();
  }
  return 0;
}
