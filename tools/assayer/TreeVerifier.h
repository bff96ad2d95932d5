// Compares a directory tree with the file system on a disc: every directory and file of the
// source must be on the disc with the same bytes. Entries only on the disc are not differences
// (a further session imports the earlier ones, and the daemon adds its default files). The
// disc is read once from its start to the end of its file system, in order, so that a drive
// does not seek; the SHA-256 of everything read is the image's. With a checksum manifest, the
// disc's SHA256SUMS must hold the manifest's bytes and every file the sum the manifest gives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IsoDisc.h"
#include "Sha256Digest.h"
#include "VerifyReport.h"

namespace emberd {

class TreeVerifier {
 public:
  TreeVerifier(const IsoDisc& disc, VerifyReport& report);
  // `manifestPath`: the manifest the disc's root holds as SHA256SUMS; empty for none.
  void compare(const std::string& sourceDir, const std::string& manifestPath = "");

 private:
  // Where a file's bytes lie on the disc, in order.
  struct Extent {
    uint32_t lsn = 0;
    uint64_t size = 0;
  };
  // A file found on both sides with the same size, whose bytes are compared as the read of
  // the disc passes them.
  struct FileCheck {
    std::string sourcePath;
    std::string discPath;      // as the differences name it
    std::string relativePath;  // the source's path below its root, as a manifest names it
    uint64_t size = 0;
    int fd = -1;            // open from the first piece read until the last one
    uint64_t compared = 0;  // bytes compared so far
    bool failed = false;
    uint64_t hashedUpTo = 0;  // the digest takes the bytes in order, else it gives up
    bool hashable = true;
    std::unique_ptr<Sha256Digest> digest;
    std::string sum;  // its SHA-256 on the disc, once every byte of it passed
  };
  // One extent of a file, placed on the disc.
  struct Piece {
    uint64_t start = 0;  // byte on the disc
    uint64_t size = 0;
    uint64_t fileOffset = 0;
    size_t file = 0;
  };

  void compareDirectory(const std::string& sourcePath, const std::string& discPath,
                        const std::string& relativePath);
  void addFile(const std::string& sourcePath, const std::string& discPath,
               const std::string& relativePath, const std::vector<Extent>& extents);
  void readDisc();
  void comparePiece(const Piece& piece, const char* chunk, uint64_t chunkStart, uint64_t chunkEnd);
  void feedDigest(FileCheck& file, uint64_t fileOffset, const char* data, uint64_t length);
  static void closeFile(FileCheck& file);
  void unreadable(uint64_t from);
  void checkManifest(const std::string& manifestPath);
  static std::vector<Extent> extentsOf(const std::vector<IsoDisc::Entry>& entries,
                                       const IsoDisc::Entry& entry, uint64_t sourceSize);
  const IsoDisc::Entry* match(const std::vector<IsoDisc::Entry>& entries,
                              const std::string& name) const;

  const IsoDisc& disc;
  VerifyReport& report;
  std::vector<FileCheck> files;
  std::vector<Piece> pieces;
};

}  // namespace emberd
