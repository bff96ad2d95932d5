// Copying the configuration values the tool drivers read into their settings record.
#include "daemon/WritingSettingsFromConfig.h"

#include <optional>
#include <string>

#include "config/Config.h"
#include "config/DeviceList.h"

namespace emberd {

namespace {

std::optional<std::string> optionalText(const String* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text->cString());
}

std::string textOr(const String* text, const char* absent) {
  return text != nullptr ? text->cString() : absent;
}

std::string itemText(ConfigKey key) { return config.getActiveValue(key).cString(); }

std::optional<int> setInt(ConfigKey key) {
  if (config.isDefault(key)) return std::nullopt;
  return config.getActiveInt(key);
}

void copyDevices(WritingSettings& settings) {
  for (int w = 0; w < config.nWriters && w < kMaxDevices; ++w) {
    settings.writers.push_back(WritingSettings::Writer{
        optionalText(config.CDwriters[w]), optionalText(config.writerRawDevices[w]),
        optionalText(config.imageFiles[w]), optionalText(config.writerNames[w])});
  }
  for (int r = 0; r < config.nCDROMs && r < kMaxDevices; ++r) {
    settings.readers.push_back(WritingSettings::Reader{optionalText(config.CDROMs[r]),
                                                       optionalText(config.readerRawDevices[r])});
  }
}

}  // namespace

WritingSettings writingSettingsFromConfig() {
  WritingSettings settings;
  settings.cdrecordPath = itemText(key::cdrecordPath);
  settings.cdrdaoPath = itemText(key::cdrdaoPath);
  settings.mkisofsPath = itemText(key::mkisofsPath);
  settings.builderLimitsLargeFiles = config.mkisofsLimitsLargeFiles;
  settings.growisofsPath = itemText(key::growisofsPath);
  settings.formatPath = itemText(key::DVDplusRW_formatPath);
  settings.verifyPath = textOr(config.verifyPath, "");
  settings.schedulerPath = optionalText(config.setSchedulerPath);
  settings.cdrecordArgs = textOr(config.cdrecordArgs, "");
  settings.cdrdaoArgs = textOr(config.cdrdaoArgs, "");
  settings.mkisofsArgs = textOr(config.mkisofsArgs, "");
  settings.overburnArgs = itemText(key::overburnSupportArgs);
  copyDevices(settings);
  settings.imageOnTheFly = config.imageOnTheFly;
  settings.laser = config.laser;
  settings.burnProof = config.burnProof;
  settings.useUTF8 = config.getActiveBoolean(key::useUTF8);
  settings.ejectOnReservation = config.ejectOnReservation;
  settings.gracetime = setInt(key::gracetime);
  settings.maxVerifySpeed = setInt(key::maxVerifySpeed);
  settings.waitForCDMinutes = config.waitForCD;
  settings.waitForCDFile = textOr(config.waitForCDFile, "");
  settings.organization = textOr(config.organization, "unknown");
  settings.defaultFilesDir = textOr(config.defaultFilesDir, "");
  settings.logDir = textOr(config.logDir, ".");
  settings.logLevel = config.logLevel;
  return settings;
}

}  // namespace emberd
