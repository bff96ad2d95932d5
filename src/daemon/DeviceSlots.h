// The process-wide tables of the readers and writers: what each device does, as the jobs
// report it and the status documents show it.
#pragma once

#include "writing/DeviceSlot.h"

namespace emberd {

extern DeviceTable readerSlots;
extern DeviceTable writerSlots;

/// Both tables, as a reservation takes its devices from them.
inline DeviceTables deviceTables() { return DeviceTables{readerSlots, writerSlots}; }

}  // namespace emberd
