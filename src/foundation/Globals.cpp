// The foundation's two process-wide objects: the empty String every message is built on, and
// the log. They are defined here, with the code that uses them, so that the foundation links
// alone.
// They are built before every object of default priority in the program (a lower init_priority
// runs first, whatever the translation unit), because the objects of the layers above (the
// configuration first) build messages and log from their constructors. Within this file C++
// builds them in the order they are defined: the empty String first, then the log (which needs
// nothing).
// They are never destroyed: connection threads may still be using them while the process
// exits, and a destroyed log under a running thread would crash the exit.
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"
#include "foundation/String.h"

namespace emberd {
namespace {
__attribute__((init_priority(101))) NeverDestroyed<String> emptyStringStorage;
__attribute__((init_priority(101))) NeverDestroyed<Log> logStorage;
}  // namespace

String& emptyString = emptyStringStorage.value;
Log& log = logStorage.value;

}  // namespace emberd
