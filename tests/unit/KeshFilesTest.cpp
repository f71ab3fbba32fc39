// kesh's system file behind TCustomFile: its errors and a block written and
// read back through it.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include "BlockFixture.h"
#include "data/BlockWriter.h"
#include "data/LZMA.h"
#include "tools/kesh/files/FileAdapters.h"

using namespace blockfixture;

// Checks TSystemFile both when it fails and when it carries data. A failed open must throw an
// EFileError with the path, the system's text and the code; a block written through one
// TSystemFile must decode through another to its source content.
TEST(FileAdapters, PosixFileErrorNamesThePathAndTheFault) {
  const std::string path = "/nonexistent-kesh-dir/missing.bin";
  try {
    TSystemFile file(path, TSystemFile::Mode::Read);
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFileError& error) {
    const std::string text = MessageOf(error);
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find("No such file"), std::string::npos) << text;
    EXPECT_EQ(error.ErrorCode, 2u);
  }
}

TEST(FileAdapters, PosixFileRoundTripsABlock) {
  char path[] = "/tmp/kesh-blockwriter-XXXXXX";
  const int descriptor = mkstemp(path);
  ASSERT_GE(descriptor, 0);
  // mkstemp is used to reserve a unique name; its descriptor is closed because TSystemFile opens
  // the path itself.
  close(descriptor);
  const Bytes content = TextContent(9000);
  const Bytes block = MakeBlock(content, true, TLzmaSettings{});
  {
    // The inner scope ends the writer's life before the file is opened again for reading.
    TSystemFile out(path, TSystemFile::Mode::CreateWrite);
    out.Write(block.data(), uint32_t(block.size()));
  }
  {
    TSystemFile in(path, TSystemFile::Mode::Read);
    EXPECT_EQ(in.GetSize(), block.size());
    TCompressedBlockReader reader(in, TLZMADecompressor::Create);
    Bytes out(content.size());
    reader.ReadExact(out.data(), int32_t(out.size()));
    EXPECT_EQ(out, content);
  }
  unlink(path);
}
