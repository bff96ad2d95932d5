// The device lists of the configuration ("bus,target,lun" triples) and the room in the reader and
// writer tables.
#pragma once

#include "foundation/String.h"

namespace emberd {

/// Room in each of the reader and writer tables.
constexpr int kMaxDevices = 10;

/// Appends the devices of a list such as "0,3,0;1,4,0" to `table` (kMaxDevices heap Strings,
/// `count` in use), each stored as "bus,target,lun". "auto" (any case) adds nothing. A part
/// without three comma-separated numbers, a number beyond 32 bits, or an entry beyond the
/// table's room throws "invalid value"; entries stored before it stay.
void parseDeviceList(const char* text, String* table[], int& count);

/// A new heap String "/dev/scd" + n, owned by the caller: the raw device of the n-th CD device.
String* scdDevice(int n);

}  // namespace emberd
