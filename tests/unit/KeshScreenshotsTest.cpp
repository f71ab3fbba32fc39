// kesh run's PNG files from keshrun's pixel rows: colours land in the
// right channels and rows, a file of the wrong size or a size out of range
// is refused with its reason and leaves no file; a link under the
// picture's name or beside it is never written through; the names of the run's
// language; and the font check's warning for a language no font has.

#include <gtest/gtest.h>

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/kesh/run/posix/Screenshots.h"

namespace {

namespace fs = std::filesystem;

class KeshScreenshots : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kesh-shots-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    Folder = pattern;
  }
  void TearDown() override { fs::remove_all(Folder); }

  std::string WriteRaw(const std::vector<unsigned char>& bytes) {
    const std::string path = Folder + "/box-1.raw";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Folder;
};

// Blue, green, red, unused: as a 32-bit DIB holds them.
std::vector<unsigned char> Pixel(unsigned char red, unsigned char green, unsigned char blue) {
  return {blue, green, red, 0};
}

TEST_F(KeshScreenshots, WritesTheRowsTopDownInRedGreenBlue) {
  // 3 x 2: a red, a green and a blue pixel above a white, a black and a grey one.
  std::vector<unsigned char> raw;
  for (const auto& pixel : {Pixel(255, 0, 0), Pixel(0, 255, 0), Pixel(0, 0, 255),
                            Pixel(255, 255, 255), Pixel(0, 0, 0), Pixel(10, 20, 30)})
    raw.insert(raw.end(), pixel.begin(), pixel.end());
  const std::string png = Folder + "/setup-en-US-1.png";
  ASSERT_EQ(WritePng(WriteRaw(raw), 3, 2, png), "");

  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str())) << image.message;
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.format, unsigned(PNG_FORMAT_RGB)) << "no alpha: the unused byte is 0";
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) << image.message;
  const std::vector<unsigned char> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255,
                                               255, 255, 255, 0, 0, 0, 10, 20, 30};
  EXPECT_EQ(read, expected);
  EXPECT_EQ(Files(), (std::vector<std::string>{"box-1.raw", "setup-en-US-1.png"}));
}

TEST_F(KeshScreenshots, RefusesPixelsThatDoNotFitTheSize) {
  const std::string png = Folder + "/out.png";
  const std::vector<unsigned char> fourPixels(16, 0x80);
  struct Case {
    const char* Name;
    uint32_t Width, Height;
    std::string Expected;   // the reason after the raw file's path, or the whole reason
  } cases[] = {
      {"too few bytes", 3, 2, " holds 16 bytes, not the 24 of its size"},
      {"too many bytes", 1, 2, " holds 16 bytes, not the 8 of its size"},
      {"no width", 0, 4, "a picture of 0x4 pixels"},
      {"wider than any box", 8193, 1, "a picture of 8193x1 pixels"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string raw = WriteRaw(fourPixels);
    const std::string why = WritePng(raw, test.Width, test.Height, png);
    if (test.Expected[0] == ' ')
      EXPECT_EQ(why, raw + test.Expected);
    else
      EXPECT_EQ(why, test.Expected);
    EXPECT_EQ(Files(), std::vector<std::string>{"box-1.raw"}) << "nothing written";
  }
  EXPECT_EQ(WritePng(Folder + "/missing.raw", 2, 2, png),
            Folder + "/missing.raw: No such file or directory");
}

TEST_F(KeshScreenshots, AFolderThatCannotTakeThePictureLeavesNoPart) {
  const std::string raw = WriteRaw(std::vector<unsigned char>(16, 0x40));
  const std::string png = Folder + "/no-such-folder/out.png";
  const std::string why = WritePng(raw, 2, 2, png);
  EXPECT_EQ(why.rfind(png + ": ", 0), 0u) << why;
  EXPECT_EQ(Files(), std::vector<std::string>{"box-1.raw"});
  // An existing picture is replaced by the complete new one.
  const std::string existing = Folder + "/old.png";
  std::ofstream(existing) << "an older picture";
  ASSERT_EQ(WritePng(raw, 2, 2, existing), "");
  std::ifstream written(existing, std::ios::binary);
  char signature[8] = {};
  written.read(signature, 8);
  EXPECT_EQ(std::string(signature, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"box-1.raw", "old.png"}));
}

TEST_F(KeshScreenshots, ALinkUnderThePicturesNameOrItsPartsIsNeitherFollowedNorReplaced) {
  const std::string raw = WriteRaw(std::vector<unsigned char>(16, 0x40));
  const std::string chosen = Folder + "/chosen";
  std::ofstream(chosen) << "someone's chosen file";
  const auto content = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  // libpng's writer once opened PNG.part by name, through such a link.
  const std::string beside = Folder + "/beside.png";
  fs::create_symlink(chosen, beside + ".part");
  ASSERT_EQ(WritePng(raw, 2, 2, beside), "");
  EXPECT_EQ(content(chosen), "someone's chosen file");
  EXPECT_EQ(content(beside).substr(0, 4), "\x89PNG");
  EXPECT_EQ(fs::read_symlink(beside + ".part"), chosen);

  for (const std::string& target : {chosen, Folder + "/missing"}) {
    SCOPED_TRACE(target);
    const std::string png = Folder + "/linked.png";
    fs::remove(png);
    fs::create_symlink(target, png);
    EXPECT_EQ(WritePng(raw, 2, 2, png),
              png + " is a symbolic link: no picture is written through it, and it is left as it is");
    EXPECT_EQ(fs::read_symlink(png), target);
    EXPECT_EQ(content(chosen), "someone's chosen file");
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"beside.png", "beside.png.part", "box-1.raw",
                                               "chosen", "linked.png"}));
}

TEST(KeshScreenshotNames, LanguageNameOfLocale) {
  const std::pair<const char*, const char*> cases[] = {
      {"C.UTF-8", "en-US"}, {"ja_JP.UTF-8", "ja-JP"}, {"ru_RU.UTF-8", "ru-RU"}, {"de_CH.UTF-8", "de-CH"}};
  for (const auto& [locale, name] : cases) EXPECT_EQ(LanguageNameOfLocale(locale), name) << locale;
}

// fontconfig with a configuration of one empty font folder knows no font
// at all: the warning names the packages for the language's script.
TEST(KeshScreenshotFonts, AWarningNamesThePackagesOfALanguageWithoutAFont) {
  std::string folder = (fs::temp_directory_path() / "kesh-fonts-XXXXXX").string();
  ASSERT_NE(mkdtemp(&folder[0]), nullptr);
  fs::create_directory(folder + "/fonts");
  std::ofstream(folder + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << folder
                                        << "/fonts</dir><cachedir>" << folder
                                        << "/cache</cachedir></fontconfig>\n";
  const char* previous = getenv("FONTCONFIG_FILE");
  const std::string saved = previous ? previous : "";
  setenv("FONTCONFIG_FILE", (folder + "/fonts.conf").c_str(), 1);
  // The install command has sudo only for a user: root needs none.
  const std::string install = std::string(geteuid() == 0 ? "" : "sudo ") + "apt-get install ";
  const std::pair<const char*, std::string> cases[] = {
      {"ja_JP.UTF-8", "ja: its pictures show empty squares in their place; on Debian: " + install +
                      "fonts-wqy-microhei or fonts-noto-cjk"},
      {"zh_CN.UTF-8", "zh-cn: its pictures show empty squares in their place; on Debian: " + install +
                      "fonts-wqy-microhei or fonts-noto-cjk"},
      {"ru_RU.UTF-8", "ru: its pictures show empty squares in their place; on Debian: " + install +
                      "fonts-noto-core"},
  };
  for (const auto& [locale, end] : cases)
    EXPECT_EQ(MissingFontWarning(locale), "no font here has the letters of the language " + end)
        << locale;
  if (previous)
    setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  else
    unsetenv("FONTCONFIG_FILE");
  fs::remove_all(folder);
}

}  // namespace
