// Fuzzes the audio converters' reading of an upload and of their tools' output: the upload
// comes from a client connection (a BufferedInputStream seen as a FILE*, as the sessions read
// it) in announced pieces, goes through the WAV, MP3 or Ogg converter, whose tools are
// stand-ins (passing everything on, stopping early, swallowing the input, or ending at once),
// and the blocks that come out are collected as a session collects a track. An upload that
// ends before what was announced, or a tool that stops early, must end in the converter's
// refusal with the connection read up to where the announced bytes end; what a tool passes on
// must arrive whole, behind the header's place, and the header must count it.
//
// Input: byte 0 picks the converter (bits 0-1), the stand-in tools' behaviour (bits 2-3) and
// whether the client announces more than it sends (bit 4); byte 1 is the size of the pieces
// the upload is announced in; the rest is the upload.

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "foundation/FileHandle.h"
#include "net/BufferedInputStream.h"
#include "net/InputStreamFile.h"
#include "writing/AudioToWAV.h"
#include "writing/MP3ToWAV.h"
#include "writing/OggToWAV.h"
#include "writing/WAVToWAV.h"

namespace emberd {
namespace {

enum class Tool { passing, stoppingEarly, swallowing, endingAtOnce };

/// The stand-in tool of each behaviour: it ignores its arguments.
std::string toolPath(Tool tool) {
  static const std::string directory = [] {
    const std::string made = fuzz::scratchDirectory() + "/tools";
    makeDirectories(made.c_str());
    const std::pair<const char*, const char*> scripts[] = {
        {"passing", "exec cat"},
        {"stoppingEarly", "exec head -c 100"},
        {"swallowing", "exec cat >/dev/null"},
        {"endingAtOnce", "exit 1"},
    };
    for (const auto& [name, body] : scripts) {
      const std::string path = made + "/" + name;
      const std::string script = std::string("#!/bin/sh\n") + body + "\n";
      fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(script.data()), script.size());
      if (chmod(path.c_str(), 0700) != 0) abort();
    }
    return made;
  }();
  const char* names[] = {"passing", "stoppingEarly", "swallowing", "endingAtOnce"};
  return directory + "/" + names[static_cast<int>(tool)];
}

std::unique_ptr<AudioToWAV> converter(int kind, Tool tool) {
  const std::string path = toolPath(tool);
  const std::string passing = toolPath(Tool::passing);
  switch (kind) {
    case 0: return std::make_unique<WAVToWAV>(path.c_str());
    case 1: return std::make_unique<MP3ToWAV>(path.c_str());
    default: return std::make_unique<OggToWAV>(path.c_str(), passing.c_str());
  }
}

/// Collects the blocks as a session appends them to its track.
void collect(AudioToWAV& audio, std::string& track) {
  const char* block = nullptr;
  while (int length = audio.nextBlock(&block)) {
    if (length < 0 || length > AudioToWAV::kBlockSize) abort();
    track.append(block, static_cast<size_t>(length));
  }
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 2) return 0;
  // As in the daemon, a tool or client that has gone away is an error of the write, no signal.
  static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  const int kind = data[0] % 4 == 3 ? 2 : data[0] % 4;
  const Tool tool = static_cast<Tool>((data[0] >> 2) % 4);
  const bool announcesMore = (data[0] & 0x10) != 0;
  const long long piece = 1 + data[1] * 64LL;
  const long long upload = static_cast<long long>(size) - 2;
  const long long announced = upload + (announcesMore ? 1 + data[1] : 0);

  fuzz::InputDescriptor connection(data + 2, static_cast<size_t>(upload));
  BufferedInputStream stream(connection.fd(), 4096);
  FileHandle input = openInputStreamFile(stream);
  std::string track;
  bool refused = false;
  {
    std::unique_ptr<AudioToWAV> audio = converter(kind, tool);
    audio->setInput(input.get());
    try {
      for (long long given = 0; given < announced; given += piece) {
        audio->addInput(std::min(piece, announced - given));
        collect(*audio, track);
      }
      audio->inputDone();
      collect(*audio, track);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      refused = true;
    }
    if (!refused) {
      if (static_cast<long long>(track.size()) != audio->total() + AudioToWAV::kHeaderSize &&
          !(track.empty() && audio->total() == 0)) {
        abort();
      }
      if (tool == Tool::passing && track.compare(AudioToWAV::kHeaderSize, std::string::npos,
                                                 reinterpret_cast<const char*>(data + 2),
                                                 static_cast<size_t>(upload)) != 0) {
        abort();
      }
    }
    if (announcesMore && !refused) abort();  // the upload ended before what was announced
  }
  return 0;
}
