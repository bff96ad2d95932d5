// The three process-wide objects that exist before main. They are defined together in this
// one file because C++ constructs the objects of one translation unit in the order they are
// defined: the empty String first (every message is built on it), then the configuration
// (whose constructor reads the configuration file), then the log (which reads its settings).
#include "config/Config.h"
#include "foundation/Log.h"
#include "foundation/String.h"

namespace emberd {

String emptyString;
Config config;
Log log;

}  // namespace emberd
