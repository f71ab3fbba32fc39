// Building an installer file: the loader with its offset table patched in
// place, then the files data, the setup data and the program block.
// Owns nothing beyond one call. Raises EPackFailure naming the input.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "data/Struct.h"
#include "data/BlockWriter.h"
#include "tools/kesh/pack/Description.h"

// --lzma's settings, for both blocks; without a dictionary size given,
// each block gets FittedDictionarySize of its own content.
struct TPackLzmaSettings : TLzmaSettings {
  bool DictionaryGiven = false;
};

struct TPackInput {
  std::vector<uint8_t> Loader;
  std::vector<uint8_t> Program;  // the setup program as it is to run
  std::vector<uint8_t> Files;    // the files data, copied verbatim
  TSetupDescription Setup;
  TPackLzmaSettings Lzma;
  bool Compress = true;          // false: both blocks stored
  std::string LoaderName = "the loader";    // name the inputs in errors
  std::string ProgramName = "the program";
};

struct TPackedInstaller {
  std::vector<uint8_t> Bytes;
  TLoaderOffsetTable Table;
};

// The setup data's block content: the TSetupHeader record, then one
// TSetupLanguageEntry record per language.
std::vector<uint8_t> EncodeSetupRecords(const TSetupDescription& setup);

// `progress` is told how much of the program the encoder has taken.
TPackedInstaller BuildInstaller(const TPackInput& input, const TEncodeProgress& progress = nullptr);

// The file offsets of every language's copy of RT_RCDATA 11111. Raises
// when the image is malformed or the resource is missing or not 44 bytes.
std::vector<uint64_t> FindOffsetTable(const std::vector<uint8_t>& image,
                                      const std::string& imageName);

// Overwrites every language's copy of RT_RCDATA 11111 in `image` with the
// table's 44 bytes. Raises when the resource is missing or not 44 bytes.
void PatchOffsetTable(std::vector<uint8_t>& image, const TLoaderOffsetTable& table,
                      const std::string& imageName);
