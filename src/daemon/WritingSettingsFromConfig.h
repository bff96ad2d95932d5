// The configuration values a job's tool drivers run with, read from the configuration.
#pragma once

#include "writing/WritingSettings.h"

namespace emberd {

/// The writing settings as the configuration has them now: what a job copies when it starts.
WritingSettings writingSettingsFromConfig();

}  // namespace emberd
