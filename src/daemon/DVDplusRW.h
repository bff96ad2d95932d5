#pragma once

#include "daemon/Server.h"

namespace emberd {

/// The protocol handler every connection uses: a Server that also handles DVD+RW and DVD+R
/// media. It adds no data; it overrides the virtual operations that differ for DVD media.
class DVDplusRW : public Server {
 public:
  explicit DVDplusRW(int fd) : Server(fd) {}

  /// Throws "<writer name> does not seem to be a DVD+RW writer" unless the first configured
  /// writer writes DVD+RW media.
  void checkDVDWriter() override;
};

}  // namespace emberd
