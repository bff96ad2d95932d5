// WAVToWAV: the sox arguments that turn a WAV upload into CD format.
#include "writing/WAVToWAV.h"

#include "writing/Process.h"

namespace emberd {

WAVToWAV::WAVToWAV(const char* soxPath) {
  auto sox = std::make_unique<Process>(soxPath);
  addSoxToCDArgs(*sox);
  start(std::move(sox));
}

}  // namespace emberd
