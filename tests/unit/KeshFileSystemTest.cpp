// kesh's file seam, its POSIX half: the one owner of an open file, its
// reads and writes, the failures it names, and the questions about paths
// (kesh.exe's Windows half is tested through kesh.exe under Wine).

#include "tools/kesh/files/FileSystem.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/kesh/files/KeshFiles.h"

namespace {

// Runs TFileHandle, TReplacingFile, IdentityOf and the path functions against real files and
// paths. SetUp makes a fresh folder under /tmp for each test, Make and Names work inside it, and
// TearDown removes it with whatever a test left there, so tests share no state. The KeshPaths
// tests compare path text alone and do without the fixture.
class KeshFileSystem : public testing::Test {
public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kesh-files-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = std::string(pattern) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Make(const std::string& name, const std::string& content) {
    WriteFileReplacing(Dir + name, reinterpret_cast<const uint8_t*>(content.data()),
                       content.size(), false);
    return Dir + name;
  }
  // The order of directory_iterator is unspecified and the names are not sorted, so a list of more
  // than one name is compared by its size.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
      names.push_back(entry.path().filename().string());
    return names;
  }
  std::string Dir;
};

TEST_F(KeshFileSystem, WritesAndReadsEveryByteAndReadsShortOnlyAtTheEnd) {
  std::string content(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; i / 4096 adds one per 4096-byte page, so byte 0 is 0 and
  // byte 4096 is 1, and a page read twice or skipped shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 4096);
  {
    TFileHandle out(Dir + "big", TFileHandle::Mode::CreateWrite);
    out.WriteAll(content.data(), content.size());
    out.Close();
    EXPECT_FALSE(out.IsOpen());
  }
  TFileHandle in(Dir + "big", TFileHandle::Mode::Read);
  EXPECT_EQ(in.Size(), content.size());
  in.Seek(content.size() - 10);
  EXPECT_EQ(in.Position(), content.size() - 10);
  char tail[64];
  // The buffer asks for 64 bytes with 10 left: the end of the file gives a short count, not a
  // failure.
  EXPECT_EQ(in.Read(tail, sizeof tail), 10u);
  EXPECT_EQ(std::string(tail, 10), content.substr(content.size() - 10));
  EXPECT_EQ(ReadTextFile(Dir + "big"), content);
}

TEST_F(KeshFileSystem, AMovedOwnerHandsOverTheFileAndClosesItOnce) {
  Make("file", "abc");
  TFileHandle first(Dir + "file", TFileHandle::Mode::Read);
  TFileHandle second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  EXPECT_EQ(second.Path(), Dir + "file");
  TFileHandle third;
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  char bytes[3];
  // The file position travels with the handle through both the move construction and the move
  // assignment.
  EXPECT_EQ(third.Read(bytes, 3), 3u);
  EXPECT_EQ(std::string(bytes, 3), "abc");
}

TEST_F(KeshFileSystem, FailuresNameThePathTheStepAndTheReason) {
  struct Case {
    std::string Path;
    std::string Text;
    uint32_t ErrorCode;
  };
  // A folder fails at the reading step, yet still inside the constructor. Its code 31 is not
  // Linux's errno for a directory (21), so ErrorCode is not simply errno passed on.
  const std::vector<Case> cases = {
      {Dir + "missing", Dir + "missing: cannot open: No such file or directory", 2},
      {Dir + "missing/inner", Dir + "missing/inner: cannot open: No such file or directory", 2},
      {Dir, Dir + ": cannot read: Is a directory", 31},
  };
  for (const Case& item : cases) {
    try {
      TFileHandle file(item.Path, TFileHandle::Mode::Read);
      ADD_FAILURE() << item.Path << " opened";
    } catch (const EFileFailure& failure) {
      EXPECT_EQ(failure.what(), item.Text);
      EXPECT_EQ(failure.ErrorCode, item.ErrorCode) << item.Path;
    }
  }
}

TEST_F(KeshFileSystem, AnIdentityNamesTheFileWhateverNameReachesIt) {
  const std::string file = Make("file", "one"), other = Make("other", "one");
  ASSERT_EQ(link(file.c_str(), (Dir + "link").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (Dir + "symlink").c_str()), 0);
  EXPECT_TRUE(IdentityOf(file).has_value());
  EXPECT_EQ(IdentityOf(Dir + "link"), IdentityOf(file));
  EXPECT_EQ(IdentityOf(Dir + "symlink"), IdentityOf(file));
  // Both files hold "one", so equal content must not make equal identities.
  EXPECT_NE(IdentityOf(other), IdentityOf(file));
  EXPECT_FALSE(IdentityOf(Dir + "missing").has_value());
  EXPECT_EQ(TFileHandle(file, TFileHandle::Mode::Read).Identity(), *IdentityOf(file));
}

TEST(KeshPaths, SamePathsAsThePlatformComparesThem) {
  struct Case {
    const char* First;
    const char* Second;
    bool Same;
  };
  // Dot parts, ".." and doubled slashes are resolved in the text, so none of these paths has to
  // exist; letter case and a trailing dot still count.
  const Case cases[] = {
      {"/a/b", "/a/./b", true},        {"/a/b", "/a/c/../b", true},
      {"/a/b", "/a//b", true},         {"a/b", "./a/b", true},
      {"/a/b", "/a/B", false},         {"/a/b", "/a/b.", false},
      {"/a/b", "/a/bb", false},
  };
  for (const Case& item : cases)
    EXPECT_EQ(IsSamePath(item.First, item.Second), item.Same) << item.First << " " << item.Second;
}

TEST(KeshPaths, TheFolderOfAPathKeepsItsSeparator) {
  EXPECT_EQ(FolderOf("/a/b/c.exe"), "/a/b/");
  EXPECT_EQ(FolderOf("c.exe"), "");
  EXPECT_EQ(FolderOf("/c.exe"), "/");
  EXPECT_EQ(NormalPath("/a/./b/../c"), "/a/c");
}

TEST_F(KeshFileSystem, AnOutputLeftUnfinishedLeavesNothingAndTheTargetAsItWas) {
  const std::string target = Make("target", "old");
  {
    // The block ends without Commit, so the destructor has to discard the parts.
    TReplacingFile output(target, true);
    output.Write(reinterpret_cast<const uint8_t*>("new"), 3);
    EXPECT_EQ(Names().size(), 2u) << "the parts go to a file beside the target";
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadTextFile(target), "old");
  TReplacingFile output(target, true);
  output.Write(reinterpret_cast<const uint8_t*>("new"), 3);
  output.Commit();
  EXPECT_EQ(ReadTextFile(target), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  // Make wrote the target with false as its last argument, so the permission to run must come from
  // the replacing file.
  EXPECT_EQ(access(target.c_str(), X_OK), 0) << "an executable output";
}

}  // namespace
