// The writing side of the messages data block that LoadMessages reads, for
// kesh and the tests (never built into the loader). Raises Exception.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The block of the texts, in identifier order: the header of messages/Msgs.h
// with MessageCount 207, the sizes and the CRC, then each text and its zero
// byte. Fewer or more than 207 texts make a block LoadMessages refuses or
// reads in part, for tests. Raises Exception for a text holding a zero byte
// and for a block of 4 GiB or more.
std::vector<uint8_t> BuildMessagesData(const std::vector<std::string>& texts);
