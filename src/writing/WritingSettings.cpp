// Looking up the devices of the writing settings.
#include "writing/WritingSettings.h"

namespace emberd {

const WritingSettings::Writer* WritingSettings::writer(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= writers.size()) return nullptr;
  return &writers[static_cast<size_t>(index)];
}

const WritingSettings::Reader* WritingSettings::reader(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= readers.size()) return nullptr;
  return &readers[static_cast<size_t>(index)];
}

}  // namespace emberd
