// The process-wide configuration, which exists before main. Its constructor reads the
// configuration file and hands the log its settings, so it needs the empty String and the log
// of foundation/Globals.cpp, which are built before every object of default priority such as
// this one.
// It is never destroyed: connection threads may still be using it while the process exits,
// and a destroyed configuration under a running thread would crash the exit.
#include "config/Config.h"
#include "foundation/NeverDestroyed.h"

namespace emberd {
namespace {
NeverDestroyed<Config> configStorage;
}  // namespace

Config& config = configStorage.value;

}  // namespace emberd
