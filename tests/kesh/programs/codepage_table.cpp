// codepage_table CODEPAGE...: what this platform's code-page tables make of
// every byte and, after each lead byte, of every byte pair, and the bytes
// each character found is written as again. Built natively and in the win64
// tree, so that a test can hold the two halves of the tables side by side.
// One line per byte sequence: "CP BYTES TEXT BACK", the last two in hex,
// "-" for a sequence that is no character or a character with no way back.

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tools/HexText.h"
#include "tools/kesh/text/CodePageTable.h"

namespace {

// Prints the line of `bytes`; true when they are one character.
bool PrintSequence(TCodePageTable& table, unsigned codePage, const std::string& bytes) {
  std::string text, back;
  const bool decoded = table.Decode(bytes, text) && !text.empty();
  const bool encoded = decoded && table.Encode(text, back) && !back.empty();
  printf("%u %s %s %s\n", codePage, HexOf(bytes).c_str(), decoded ? HexOf(text).c_str() : "-",
         encoded ? HexOf(back).c_str() : "-");
  return decoded;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const unsigned codePage = unsigned(strtoul(argv[i], nullptr, 10));
    TCodePageTable table(codePage);
    if (!table.Valid()) {
      fprintf(stderr, "codepage_table: code page %u is unknown here\n", codePage);
      return 1;
    }
    for (int lead = 0; lead < 256; ++lead) {
      const std::string single(1, char(lead));
      // A byte that is no character alone may lead a pair.
      if (PrintSequence(table, codePage, single)) continue;
      std::string pair = single + '\0';
      for (int trail = 0; trail < 256; ++trail) {
        pair[1] = char(trail);
        PrintSequence(table, codePage, pair);
      }
    }
  }
  return 0;
}
