// Fuzzes the verifier's reading of ISO 9660 images: the input is the written disc from its
// volume descriptors on (sector 16; the system area before it, which the file system leaves
// alone, is zeros), as an image file. The verifier opens its file system (Rock Ridge, Joliet or
// plain names), compares it with a small source tree as after a file session, and compares it byte
// for byte with an image as after an image session; a broken or hostile image must end in the
// verdict of differences (or "cannot read"), never in a crash or a read outside the image.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "assayer/ImageVerifier.h"
#include "assayer/IsoDisc.h"
#include "assayer/TreeVerifier.h"
#include "assayer/VerifyReport.h"
#include "foundation/FilePath.h"

namespace emberd {
namespace {

constexpr size_t kSystemAreaBytes = 16 * 2048;

void put(const std::string& path, const std::string& text) {
  fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

/// The source tree a file session was built from, and an image to compare with.
const std::string& sourceTree() {
  static const std::string tree = [] {
    const std::string made = fuzz::scratchDirectory() + "/source";
    makeDirectories((made + "/Docs/deeper").c_str());
    put(made + "/readme.txt", "the first file\n");
    put(made + "/Docs/a name with blanks.html", "<html></html>\n");
    put(made + "/Docs/deeper/empty", "");
    put(fuzz::scratchDirectory() + "/image.iso", std::string(4096, 'x'));
    // The verifier reports on standard output; the fuzzer's own output is on standard error.
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0) abort();
    close(sink);
    return made;
  }();
  return tree;
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string& source = sourceTree();
  const std::string disc = fuzz::scratchDirectory() + "/disc.iso";
  std::string image(kSystemAreaBytes, '\0');
  image.append(reinterpret_cast<const char*>(data), size);
  put(disc, image);
  {
    VerifyReport report;
    try {
      IsoDisc iso(disc);
      TreeVerifier(iso, report).compare(source);
    } catch (const std::runtime_error& failure) {
      report.error(failure.what());
    }
    if (report.finish(source + " against " + disc) != 0 && report.errors() == 0) abort();
  }
  {
    VerifyReport report;
    try {
      ImageVerifier(report).compare(fuzz::scratchDirectory() + "/image.iso", disc);
    } catch (const std::runtime_error& failure) {
      report.error(failure.what());
    }
    report.finish("image against " + disc);
    if (ImageVerifier::sourceLength(disc) != image.size()) abort();
  }
  return 0;
}
