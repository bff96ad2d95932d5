#pragma once

// Helpers for the writing tests: a private temporary directory, small files and executable
// stand-in scripts written into it.

#include <string>

#include "foundation/FilePath.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {

class ScratchDirectory : public test_support::TemporaryDirectory {
 public:
  ScratchDirectory() : TemporaryDirectory("writing") {}

  /// Writes `text` to the file `name` and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    test_support::writeFile(file(name), text);
    return file(name);
  }
  /// Writes a /bin/sh script and makes it executable; returns its path.
  std::string script(const std::string& name, const std::string& body) const {
    test_support::writeScript(file(name), "#!/bin/sh\n" + body + "\n");
    return file(name);
  }
};

using test_support::readFile;

}  // namespace emberd
