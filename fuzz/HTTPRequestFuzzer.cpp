// Fuzzes the HTTP request reader: the tokenizer over a buffered descriptor, the request line,
// the header lines with their value word limit, Host, and Accept-Language handed to the
// language list. The input is the whole request as a client would send it before closing.

#include "FuzzSupport.h"
#include "net/BufferedInputStream.h"
#include "web/HTTPRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  fuzz::InputDescriptor input(data, size);
  // A small buffer, so that marks and refills happen inside short requests too.
  BufferedInputStream stream(input.fd(), 16);
  fuzz::tolerateRefusal([&] {
    HTTPRequest request(&stream, 0);
    HTTPRequest copy(request);
    const AcceptLanguage& languages = copy.getAcceptLanguage();
    if (languages.getCount() < 0 || languages.getCount() > AcceptLanguage::kMaxEntries) abort();
    for (int i = 0; i < languages.getCount(); ++i) {
      String suffix = languages.getEntry(i).suffix();
      if (suffix.length() != 2 && suffix.length() != 5) abort();
    }
  });
  return 0;
}
