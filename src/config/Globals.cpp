// The three process-wide objects that exist before main. They are defined together in this
// one file because C++ constructs the objects of one translation unit in the order they are
// defined: the empty String first (every message is built on it), then the configuration
// (whose constructor reads the configuration file), then the log (which reads its settings).
// They are never destroyed: connection threads may still be using them while the process
// exits, and a destroyed configuration or log under a running thread would crash the exit.
#include "config/Config.h"
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"
#include "foundation/String.h"

namespace emberd {
namespace {
NeverDestroyed<String> emptyStringStorage;
NeverDestroyed<Config> configStorage;
NeverDestroyed<Log> logStorage;
}  // namespace

String& emptyString = emptyStringStorage.value;
Config& config = configStorage.value;
Log& log = logStorage.value;

}  // namespace emberd
