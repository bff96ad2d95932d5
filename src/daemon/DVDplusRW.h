// DVDplusRW: the protocol handler every connection uses, a Server that also handles DVD+RW and
// DVD+R media.
#pragma once

#include "daemon/Server.h"

namespace emberd {

/// The protocol handler every connection uses: a Server that also handles DVD+RW and DVD+R
/// media. It adds no data; it overrides the virtual operations that differ for DVD media.
class DVDplusRW : public Server {
 public:
  explicit DVDplusRW(ByteStream& stream) : Server(stream) {}
  explicit DVDplusRW(int fd) : Server(fd) {}

  /// Throws "<writer name> does not seem to be a DVD+RW writer" unless the first configured
  /// writer writes DVD+RW media.
  void checkDVDWriter() override;
  using Server::run_cdrecordBlank;
  /// Blanks a DVD+RW with the DVD writing tool ("all" overwrites the whole medium with zeros,
  /// any other mode writes an empty file system); any other medium gets the CD blanking.
  void run_cdrecordBlank(WritingJob& job, ReplyChannel& replies, const char* mode) override;
  /// Formats the medium first when the job asks for it, then writes the session with the DVD
  /// writing tool. A device that could not be opened is tried once more; after any other
  /// failure a job with blankTOC formats and writes once more.
  void writeDVD(WritingJob& job, ReplyChannel& replies) override;
};

}  // namespace emberd
