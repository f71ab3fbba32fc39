// Matching a box's text to the messages it was formatted from.

#include "tools/kesh/run/BoxLanguage.h"

namespace {

bool IsInsert(const std::string& message, size_t at) {
  return at + 1 < message.size() && message[at] == '%' && message[at + 1] >= '1' &&
         message[at + 1] <= '9';
}

// The literal pieces of a message between its inserts.
std::vector<std::string> PiecesOf(const std::string& message) {
  std::vector<std::string> pieces(1);
  for (size_t at = 0; at < message.size(); ++at) {
    if (IsInsert(message, at)) {
      pieces.emplace_back();
      ++at;
    } else {
      pieces.back() += message[at];
    }
  }
  return pieces;
}

}  // namespace

bool MatchesMessage(const std::string& text, const std::string& message) {
  const std::vector<std::string> pieces = PiecesOf(message);
  // A message of inserts alone would match any text: it tells nothing.
  bool literal = false;
  for (const std::string& piece : pieces) literal = literal || !piece.empty();
  if (!literal) return false;
  if (pieces.size() == 1) return text == message;
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (text.size() < first.size() + last.size() || text.compare(0, first.size(), first) != 0 ||
      text.compare(text.size() - last.size(), last.size(), last) != 0)
    return false;
  // The pieces between, each found as early as it can be: an insert may
  // hold anything, so the earliest place leaves the most room for the rest.
  size_t at = first.size();
  const size_t end = text.size() - last.size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    const size_t found = text.find(pieces[i], at);
    if (found == std::string::npos || found + pieces[i].size() > end) return false;
    at = found + pieces[i].size();
  }
  return true;
}

std::optional<uint32_t> CodePageOfBox(const std::string& text,
                                      const std::vector<TLanguageReport>& languages) {
  std::optional<uint32_t> codePage;
  for (const TLanguageReport& language : languages) {
    bool matches = false;
    for (const std::string& message : language.Texts)
      if (!message.empty() && MatchesMessage(text, message)) matches = true;
    if (!matches) continue;
    if (codePage && *codePage != language.CodePage) return std::nullopt;
    codePage = language.CodePage;
  }
  return codePage;
}
