// Message identifiers: indexes into MessageTable. Only the ones the loader
// reads have names; all 207 are loaded.
#pragma once

#include <stdint.h>

enum MessageId : uint8_t {
  msgDirectoryCreateFailed = 47,  // %1: the directory whose creation failed
  msgRestartFailed = 66,
  msgErrorCaption = 68,
  msgNoUniqueName = 69,           // %1: the directory without a free name
  msgSystemErrorReport = 96,      // %1: the failed step, %2: error number, %3: its text
  msgExtractFailed = 97,
  msgStartFailed = 98,
  msgUnsupportedPlatform = 108,   // %1: the platform's name
  msgPromptCaption = 148,
  msgSetupCorrupt = 149,
  msgPromptText = 152,            // %1: the prompt name
};

constexpr uint32_t MessageCount = 207;
