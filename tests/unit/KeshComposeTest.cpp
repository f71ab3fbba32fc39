// Canonical composition of authors' texts: marks put in canonical order and
// joined to their letter unless blocked, Hangul from its jamo, nothing
// decomposed; and a composite a code page lacks written as its letter with
// the marks the code page holds.

#include <gtest/gtest.h>

#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/text/Compose.h"

namespace {

struct ComposeCase {
  const char* Name;
  std::u32string Source;
  std::u32string Composed;
  std::vector<size_t> SourceIndex;
  bool Changed;
  size_t FirstChanged;
};

class KeshCompose : public testing::TestWithParam<ComposeCase> {};

TEST_P(KeshCompose, JoinsMarksToTheirLetterAsNfcDoes) {
  const ComposeCase& item = GetParam();
  const TComposedText composed = ComposeCanonically(item.Source);
  EXPECT_EQ(composed.Characters, item.Composed);
  EXPECT_EQ(composed.SourceIndex, item.SourceIndex);
  EXPECT_EQ(composed.Changed, item.Changed);
  if (item.Changed) {
    EXPECT_EQ(composed.FirstChanged, item.FirstChanged);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KeshCompose,
    testing::Values(
        ComposeCase{"Umlaut", U"Mo\u0308chten", U"M\u00F6chten", {0, 1, 3, 4, 5, 6, 7}, true, 1},
        // Dot below (class 220) before the circumflex (230), in either order.
        ComposeCase{"TwoMarks", U"e\u0323\u0302", U"\u1EC7", {0}, true, 0},
        ComposeCase{"TwoMarksReordered", U"e\u0302\u0323", U"\u1EC7", {0}, true, 0},
        // A second mark of the same class is blocked by the first.
        ComposeCase{"SameClassBlocked", U"a\u0301\u0301", U"\u00E1\u0301", {0, 2}, true, 0},
        // The overline (230) joins nothing, yet blocks the acute of its
        // class behind it, which would join the letter on its own.
        ComposeCase{"BlockedByAnUnjoinedMarkOfTheSameClass", U"a\u0305\u0301",
                    U"a\u0305\u0301", {0, 1, 2}, false, 0},
        ComposeCase{"BlockedAfterAComposition", U"o\u0308a\u0305\u0301",
                    U"\u00F6a\u0305\u0301", {0, 2, 3, 4}, true, 0},
        // A mark with nothing to join stays; the one after it still joins.
        ComposeCase{"UnjoinableMarkBetween", U"a\u0316\u0301", U"\u00E1\u0316", {0, 1}, true, 0},
        ComposeCase{"HangulSyllable", U"\u1112\u1161\u11AB", U"\uD55C", {0}, true, 0},
        ComposeCase{"HangulTrailOnLv", U"\uD558\u11AB", U"\uD55C", {0}, true, 0},
        // Nothing decomposed: a compatibility ideograph and a precomposed
        // letter stay; a lone mark has no letter to join.
        ComposeCase{"CompatibilityIdeograph", U"\uF900", U"\uF900", {0}, false, 0},
        ComposeCase{"Precomposed", U"\u00E9\u0323", U"\u00E9\u0323", {0, 1}, false, 0},
        ComposeCase{"LeadingMark", U"\u0301a", U"\u0301a", {0, 1}, false, 0},
        // Marks only put in order change nothing.
        ComposeCase{"OrderOnly", U"x\u0302\u0323", U"x\u0323\u0302", {0, 2, 1}, false, 0}),
    [](const testing::TestParamInfo<ComposeCase>& info) { return info.param.Name; });

struct EncodeCase {
  const char* Name;
  uint32_t CodePage;
  std::string Utf8;
  std::string Bytes;  // empty: refused
  std::string Composed;
  uint32_t Refused = 0;
  size_t Index = 0;
};

class KeshEncodeComposed : public testing::TestWithParam<EncodeCase> {};

TEST_P(KeshEncodeComposed, StoresTheComposedTextOrItsHeldForm) {
  const EncodeCase& item = GetParam();
  try {
    const TEncodedText encoded = EncodeComposed(item.Utf8, item.CodePage);
    EXPECT_EQ(encoded.Bytes, item.Bytes);
    EXPECT_EQ(encoded.Composed, item.Composed);
    EXPECT_EQ(item.Refused, 0u) << "accepted";
  } catch (const EUnrepresentable& error) {
    EXPECT_EQ(error.CodePoint, item.Refused);
    EXPECT_EQ(error.Index, item.Index);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, KeshEncodeComposed,
    testing::Values(
        EncodeCase{"Umlaut1252", 1252, "Mo\xCC\x88", "M\xF6", "U+006F 'o' U+0308 '\xCC\x88' became U+00F6 '\xC3\xB6'"},
        // ệ, written or composed, goes into 1258 as ê and the dot below.
        EncodeCase{"ComposedIn1258", 1258, "e\xCC\xA3\xCC\x82", "\xEA\xF2",
                   "U+0065 'e' U+0323 '\xCC\xA3' U+0302 '\xCC\x82' became U+1EC7 '\xE1\xBB\x87'"},
        EncodeCase{"PrecomposedIn1258", 1258, "\xE1\xBB\x87", "\xEA\xF2", ""},
        // ạ has no base with its mark in 1258: a and the dot below.
        EncodeCase{"NoHeldBaseIn1258", 1258, "\xE1\xBA\xA1", "a\xF2", ""},
        EncodeCase{"PlainText", 1251, "\xD0\x96", "\xC6", ""},
        // The composed character is named, at its letter's index.
        EncodeCase{"ComposedRefused", 1251, "xo\xCC\x88", "", "", 0xF6, 1},
        EncodeCase{"NoHeldForm", 1252, "\xE1\xBB\x87", "", "", 0x1EC7, 0},
        // After a composition the index still counts the source's
        // characters, so that a column points into the line as written.
        EncodeCase{"RefusedBehindAComposition", 1252, "o\xCC\x88\xD0\x96", "", "", 0x416, 2},
        EncodeCase{"ComposedRefusedBehindAComposition", 1252, "a\xCC\x88xe\xCC\xA3\xCC\x82", "",
                   "", 0x1EC7, 3}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.Name; });

}  // namespace
