// Operations of the protocol handler whose subsystems are not in the tree yet. Each one gives
// way to the real implementation in its own subsystem's file, which removes it from here.
#include "daemon/Server.h"
#include "foundation/Exception.h"

namespace emberd {

}  // namespace emberd
