// The composition follows Unicode's algorithm (UAX #15): canonical ordering
// of each run of marks, then each character joined to the last starter
// unless a mark of the same or a higher class stands between them. Hangul
// syllables compose by arithmetic, everything else by the generated table.

#include "tools/kesh/text/Compose.h"

#include <algorithm>
#include <iterator>

#include "tools/kesh/text/CodePages.h"

namespace {

struct TCompositionPair {
  char32_t First, Second, Composite;
};

struct TCombiningRange {
  char32_t First, Last;
  uint8_t Class;
};

#include "CompositionData.inc"

// Hangul: a leading consonant and a vowel make an LV syllable, which takes
// a trailing consonant to make an LVT one.
constexpr char32_t SyllableBase = 0xAC00, LeadBase = 0x1100, VowelBase = 0x1161,
                   TrailBase = 0x11A7;
constexpr char32_t LeadCount = 19, VowelCount = 21, TrailCount = 28,
                   SyllableCount = LeadCount * VowelCount * TrailCount;

// The composite of a pair, or 0 when the two do not compose.
char32_t Compose(char32_t first, char32_t second) {
  if (first >= LeadBase && first < LeadBase + LeadCount && second >= VowelBase &&
      second < VowelBase + VowelCount)
    return SyllableBase + ((first - LeadBase) * VowelCount + second - VowelBase) * TrailCount;
  if (first >= SyllableBase && first < SyllableBase + SyllableCount &&
      (first - SyllableBase) % TrailCount == 0 && second > TrailBase &&
      second < TrailBase + TrailCount)
    return first + (second - TrailBase);
  const TCompositionPair* end = std::end(CompositionPairs);
  const TCompositionPair* found = std::lower_bound(
      std::begin(CompositionPairs), end, TCompositionPair{first, second, 0},
      [](const TCompositionPair& a, const TCompositionPair& b) {
        return a.First != b.First ? a.First < b.First : a.Second < b.Second;
      });
  return found != end && found->First == first && found->Second == second ? found->Composite : 0;
}

}  // namespace

uint8_t CombiningClass(char32_t character) {
  const TCombiningRange* end = std::end(CombiningRanges);
  const TCombiningRange* found =
      std::upper_bound(std::begin(CombiningRanges), end, character,
                       [](char32_t value, const TCombiningRange& range) { return value < range.First; });
  if (found == std::begin(CombiningRanges)) return 0;
  --found;
  return character <= found->Last ? found->Class : 0;
}

TComposedText ComposeCanonically(const std::u32string& characters) {
  // Canonical order: each run of marks sorted by class, stably.
  std::vector<std::pair<char32_t, size_t>> ordered;
  for (size_t index = 0; index < characters.size(); ++index)
    ordered.emplace_back(characters[index], index);
  for (size_t start = 0; start < ordered.size();) {
    size_t end = start;
    while (end < ordered.size() && CombiningClass(ordered[end].first) != 0) ++end;
    std::stable_sort(ordered.begin() + start, ordered.begin() + end,
                     [](const auto& a, const auto& b) {
                       return CombiningClass(a.first) < CombiningClass(b.first);
                     });
    start = end + 1;
  }

  TComposedText result;
  size_t starter = 0;
  bool haveStarter = false;
  int lastClass = 0;
  for (const auto& [character, source] : ordered) {
    const uint8_t characterClass = CombiningClass(character);
    if (haveStarter) {
      const char32_t composite = Compose(result.Characters[starter], character);
      // Joined unless blocked: a character between them of class 0 or of
      // this one's class or higher.
      const bool adjacent = starter + 1 == result.Characters.size();
      if (composite && (adjacent || (lastClass != 0 && lastClass < characterClass))) {
        result.Characters[starter] = composite;
        continue;
      }
    }
    if (characterClass == 0) {
      starter = result.Characters.size();
      haveStarter = true;
    }
    lastClass = characterClass;
    result.Characters.push_back(character);
    result.SourceIndex.push_back(source);
  }
  // Marks only put in order leave the text as written.
  result.Changed = result.Characters.size() != characters.size();
  while (result.Changed &&
         result.Characters[result.FirstChanged] == characters[result.SourceIndex[result.FirstChanged]])
    ++result.FirstChanged;
  return result;
}

namespace {

// The full canonical decomposition of a character through the pairs: its
// starter, then its marks in canonical order; the character itself when
// no pair makes it.
std::u32string DecomposeThroughPairs(char32_t character) {
  for (const TCompositionPair& pair : CompositionPairs)
    if (pair.Composite == character)
      return DecomposeThroughPairs(pair.First) + DecomposeThroughPairs(pair.Second);
  return std::u32string(1, character);
}

// The bytes of a composite that `codePage` lacks as one character, written
// the way code pages 1255 and 1258 hold such letters: a composite of its
// starter with as many of its marks as the code page has, then the other
// marks on their own (the same text, canonically). False when no such form
// fits.
bool WriteHeldForm(char32_t composite, uint32_t codePage, std::string& bytes) {
  const std::u32string parts = DecomposeThroughPairs(composite);
  const size_t marks = parts.size() - 1;
  if (marks == 0 || marks > 4) return false;
  // Every subset of the marks joined to the starter, the most marks first;
  // the whole set is the composite itself.
  for (size_t joined = marks - 1;; --joined) {
    for (unsigned subset = 0; subset < (1u << marks); ++subset) {
      if (size_t(__builtin_popcount(subset)) != joined) continue;
      std::u32string form(1, parts[0]);
      std::u32string rest;
      for (size_t mark = 0; mark < marks && !form.empty(); ++mark) {
        if (!(subset >> mark & 1)) {
          rest += parts[mark + 1];
        } else if (const char32_t next = Compose(form[0], parts[mark + 1])) {
          form[0] = next;
        } else {
          form.clear();
        }
      }
      if (form.empty()) continue;
      try {
        bytes = ToCodePage(EncodeUtf8(form + rest), codePage);
        return true;
      } catch (const EUnrepresentable&) {
      }
    }
    if (joined == 0) return false;
  }
}

}  // namespace

TEncodedText EncodeComposed(const std::string& utf8, uint32_t codePage) {
  const std::u32string source = DecodeUtf8(utf8);
  const TComposedText composed = ComposeCanonically(source);
  const std::u32string& characters = composed.Changed ? composed.Characters : source;
  const auto sourceIndex = [&](size_t at) { return composed.Changed ? composed.SourceIndex[at] : at; };
  TEncodedText result;
  // Converted whole where it fits; a composite the code page lacks as one
  // character goes in its held form.
  for (size_t at = 0; at < characters.size();) {
    try {
      result.Bytes += ToCodePage(EncodeUtf8(characters.substr(at)), codePage);
      break;
    } catch (const EUnrepresentable& error) {
      const size_t refused = at + error.Index;
      result.Bytes += ToCodePage(EncodeUtf8(characters.substr(at, error.Index)), codePage);
      std::string held;
      if (!WriteHeldForm(characters[refused], codePage, held))
        throw EUnrepresentable(error.CodePoint, sourceIndex(refused), codePage);
      result.Bytes += held;
      at = refused + 1;
    }
  }
  if (!composed.Changed) return result;
  const size_t at = composed.FirstChanged;
  const size_t begin = composed.SourceIndex[at];
  const size_t end = at + 1 < composed.Characters.size() ? composed.SourceIndex[at + 1] : source.size();
  for (size_t index = begin; index < end; ++index)
    result.Composed += DescribeCharacter(source[index]) + " ";
  result.Composed += "became " + DescribeCharacter(composed.Characters[at]);
  result.ComposedAt = begin;
  return result;
}

void TCompositionNote::Add(size_t line, size_t column, const std::string& what) {
  if (Texts++ > 0) return;
  Line = line;
  Column = column;
  What = what;
}
