// The messages text file (`ID=text` lines with escapes) and the messages
// data block the loader reads: writing a block, and naming the first
// fault of a damaged one. Raises std::runtime_error naming file and line.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

constexpr uint32_t MessagesTextCount = 207;

// The 207 texts of a messages text file; identifiers not given are empty.
// `fileName` only names the file in errors.
std::vector<std::string> ParseMessagesText(const std::string& content,
                                           const std::string& fileName);

// The messages data block of the texts (207 or more; the texts must hold no
// zero byte): header with identification, MessageCount 207, sizes, CRC.
std::vector<uint8_t> BuildMessagesData(const std::vector<std::string>& texts);

// The first check of the loader's LoadMessages that the block fails, as a
// sentence; empty when the block would load.
std::string DiagnoseMessagesData(const uint8_t* data, uint32_t length);
