// The three process-wide objects that exist before main. They are defined together in this
// one file because C++ constructs the objects of one translation unit in the order they are
// defined: the empty String first (every message is built on it), then the log (which needs
// nothing), then the configuration, whose constructor reads the configuration file and hands
// the log its settings.
// They are never destroyed: connection threads may still be using them while the process
// exits, and a destroyed configuration or log under a running thread would crash the exit.
#include "config/Config.h"
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"
#include "foundation/String.h"

namespace emberd {
namespace {
NeverDestroyed<String> emptyStringStorage;
NeverDestroyed<Log> logStorage;
NeverDestroyed<Config> configStorage;
}  // namespace

String& emptyString = emptyStringStorage.value;
Log& log = logStorage.value;
Config& config = configStorage.value;

}  // namespace emberd
