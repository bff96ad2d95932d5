// The process-wide tables of the readers and writers.
#include "daemon/DeviceSlots.h"

namespace emberd {

DeviceTable readerSlots;
DeviceTable writerSlots;

}  // namespace emberd
