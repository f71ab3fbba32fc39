// Messages data blocks built for LoadMessages. Owns only the bytes it
// returns. Raises Exception for texts the block cannot hold.

#include "messages/MsgsWriter.h"

#include <string.h>

#include "messages/Msgs.h"
#include "support/Crc32.h"

std::vector<uint8_t> BuildMessagesData(const std::vector<std::string>& texts) {
  std::vector<uint8_t> block(MessagesHeaderSize, 0);
  memcpy(block.data(), MessagesDataId, MessagesDataIdSize);
  for (const std::string& text : texts) {
    if (text.find('\0') != std::string::npos)
      throw Exception("a message text cannot hold a zero byte");
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  if (block.size() > 0xFFFFFFFFu - 1) throw Exception("the messages are too long");
  const uint32_t total = uint32_t(block.size());
  WriteLE32(&block[MessageCountOffset], MessageCount);
  WriteLE32(&block[MessagesTotalSizeOffset], total);
  WriteLE32(&block[MessagesTotalSizeNotOffset], ~total);
  WriteLE32(&block[MessagesCrcOffset],
            ComputeCrc32(block.data() + MessagesHeaderSize, total - MessagesHeaderSize));
  return block;
}
