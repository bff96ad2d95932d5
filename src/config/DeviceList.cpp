// The device lists of the keys CDwriters and CDROMs: "bus,target,lun" triples joined by ';'.
#include "config/DeviceList.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>

#include "foundation/DecimalNumber.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

/// Reads one decimal number as scanf's "%d" does (white space, then an optional sign and
/// digits) and moves `next` past it; false when there is none or it leaves the int range.
bool readNumber(const char*& next, int& number) {
  const char* at = next;
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  if (*at == '+' && std::isdigit(static_cast<unsigned char>(at[1]))) ++at;
  const char* start = at;
  if (*at == '-') ++at;
  while (std::isdigit(static_cast<unsigned char>(*at))) ++at;
  std::optional<long long> value =
      parseDecimal(std::string_view(start, static_cast<size_t>(at - start)), INT_MIN, INT_MAX);
  if (!value) return false;
  number = static_cast<int>(*value);
  next = at;
  return true;
}

/// "bus,target,lun" at `next`; false unless all three numbers are there.
bool readTriple(const char*& next, int (&numbers)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*next != ',') return false;
      ++next;
    }
    if (!readNumber(next, numbers[i])) return false;
  }
  return true;
}

}  // namespace

void parseDeviceList(const char* text, String* table[], int& count) {
  if (strcasecmp(text, "auto") == 0) return;
  const char* next = text;
  while (true) {
    int numbers[3];
    if (!readTriple(next, numbers) || count >= kMaxDevices) throw new Exception("invalid value");
    char normalised[40];
    std::snprintf(normalised, sizeof normalised, "%d,%d,%d", numbers[0], numbers[1], numbers[2]);
    delete table[count];
    table[count] = new String(normalised);
    ++count;
    while (*next != '\0' && *next != ';') ++next;
    if (*next == '\0') return;
    ++next;
  }
}

String* scdDevice(int n) { return new String(&(emptyString + "/dev/scd" + n)); }

}  // namespace emberd
