// Each check reads the texts as the loader will: the stored bytes of the
// eleven messages it shows, with their placeholders counted by the loader's
// own rule (a percent sign, then one digit from 1 to 9; %% is a percent
// sign), and the names as /Lang= compares them (ASCII letters without case).

#include "tools/kesh/pack/Warnings.h"

#include "tools/HexText.h"
#include "tools/kesh/files/FileSystem.h"
#include "tools/kesh/text/CodePages.h"
#include "tools/kesh/pack/LoaderMessages.h"

namespace {


// The placeholders %1..%9 of a text that the loader's formatting fills.
std::vector<int> Placeholders(const std::string& text) {
  // Repeats are kept, in the order of the text: "%1 of %3, %1" gives 1, 3, 1.
  std::vector<int> found;
  // The bound leaves out the last character, since a percent sign there has no digit after it.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both signs are skipped together, so that %%1 is a percent sign and a 1, not the placeholder
    // %1.
    if (text[i + 1] == '%') {
      ++i;
    } else if (text[i + 1] >= '1' && text[i + 1] <= '9') {
      found.push_back(text[i + 1] - '0');
      ++i;
    }
  }
  return found;
}

// The name as /Lang= compares it: ASCII letters in upper case.
std::string FoldedName(const std::string& name) {
  // Only the 26 ASCII letters change, whatever the locale; bytes of accented letters stay as they
  // are, so names that differ in the case of such a letter count as different.
  std::string folded = name;
  for (char& character : folded)
    if (character >= 'a' && character <= 'z') character = char(character - 'a' + 'A');
  return folded;
}

// Collects the warnings for one description. It keeps a reference to the description, which must
// outlive it, and adds to one list, so an object is meant for a single Run.
class TChecker {
public:
  explicit TChecker(const TSetupDescription& setup) : Setup(setup) {}

  // The order of the checks is the order the user reads: the prompt name first, then everything
  // about one language after another, and last the names compared across languages.
  std::vector<TPackWarning> Run() {
    // The prompt name belongs to no single language, so its note is reported under the first one,
    // which must exist for that.
    if (!Setup.Languages.empty())
      CheckComposition(Setup.FileName, Setup.Languages.front(), Setup.PromptNameComposition);
    for (const TLanguageDescription& language : Setup.Languages) {
      CheckEntry(language);
      CheckComposition(Setup.FileName, language, language.NameComposition);
      CheckComposition(language.MessagesFile, language, language.MessagesComposition);
      // CheckText indexes Texts and TextLines by message number, so a language without texts has
      // to be passed over here.
      if (!language.Texts.empty())
        for (const TLoaderMessage& message : LoaderMessages) CheckText(language, message);
    }
    CheckDuplicateNames();
    return Warnings;
  }

private:
  void Warn(const std::string& file, size_t line, const std::string& text, size_t column = 0) {
    Warnings.push_back(TPackWarning{file, line, text, column});
  }
  // The name is held in the language's code page and is converted back before it goes into a
  // warning.
  static std::string Shown(const TLanguageDescription& language) {
    return "language \"" + FromCodePage(language.Name, language.CodePage, "?") + "\"";
  }
  static size_t KeyLine(size_t line, const TLanguageDescription& language) {
    return line ? line : language.SectionLine;
  }

  void CheckEntry(const TLanguageDescription& language) {
    const std::string& file = Setup.FileName;
    bool unselectable = language.Name.empty();
    // Refuses control characters, the space, DEL, everything beyond ASCII and the double quote.
    // German passes, while "Old German" fails because of its space.
    for (unsigned char character : language.Name)
      unselectable = unselectable || character <= 0x20 || character >= 0x7F || character == '"';
    if (unselectable)
      Warn(file, KeyLine(language.NameLine, language),
           Shown(language) + ": /Lang= cannot select this name: give one of ASCII letters, "
                             "digits and punctuation, without spaces");
    if (!IsWindowsLanguageId(language.LanguageId))
      Warn(file, KeyLine(language.LanguageIdLine, language),
           Shown(language) + ": LanguageId " + HexNumber(language.LanguageId, 4) +
               " is no Windows language, so no system's language ever matches it "
               "(German is 0x0407, say; examples/languages.ini lists more)");
    // 0 is left out because it stands for ASCII texts and is not a code page number to look up.
    if (language.CodePage != 0 && !IsWindowsAnsiCodePage(language.CodePage))
      Warn(file, KeyLine(language.CodePageLine, language),
           Shown(language) + ": CodePage " + std::to_string(language.CodePage) +
               " is no Windows ANSI code page (874, 932, 936, 949, 950, 1250 to 1258; "
               "0 for ASCII texts), so no system runs with it and the entry is chosen "
               "only by /Lang= or as the fallback");
  }

  // Text saved decomposed, as some editors do, went in composed.
  void CheckComposition(const std::string& file, const TLanguageDescription& language,
                        const TCompositionNote& note) {
    // Returning here also keeps the subtraction below from wrapping around. With 3 texts noted,
    // the first is shown with its place and the warning adds "; 2 more texts of this file
    // likewise".
    if (note.Texts == 0) return;
    const size_t more = note.Texts - 1;
    Warn(file, note.Line,
         Shown(language) + ": decomposed text (a letter followed by its accents as characters "
                           "of their own, as some editors save it) is stored composed, as "
                           "Windows shows it: " +
             note.What +
             (more == 0 ? std::string()
                        : "; " + std::to_string(more) + " more text" + (more == 1 ? "" : "s") +
                              " of this file likewise"),
         note.Column);
  }

  void CheckText(const TLanguageDescription& language, const TLoaderMessage& message) {
    const std::string& text = language.Texts[message.Id];
    const size_t line = language.TextLines[message.Id];
    const std::string& file = line ? language.MessagesFile : Setup.FileName;
    const std::string what = Shown(language) + ": message " + std::to_string(message.Id) +
                             " (" + message.Name + ")";
    // An empty text gets this one warning only; going on would also report a missing %1 in the
    // prompt.
    if (text.empty()) {
      Warn(file, line ? line : language.MessagesLine,
           what + (line ? " is empty" : " is not in " + language.MessagesFile) +
               ", so users see an empty " + message.Use + ". It is shown when " + message.When);
      return;
    }
    // The text is already encoded, so this counts bytes, and in a double-byte code page a
    // character can count twice.
    if (text.size() > LongestBoxText)
      Warn(file, line,
           what + " is " + std::to_string(text.size()) + " bytes long: a message box shows "
           "about " + std::to_string(LongestBoxText) + " before it runs off the screen");
    bool seenPrompt = false;
    // For the prompt, which gets one value, "%1 %2" passes %1 and warns about %2. A text shown as
    // written has 0 placeholders, so each one found in it is reported, and a repeated one is
    // reported again.
    for (int placeholder : Placeholders(text)) {
      // Noted before the loop moves on, since a %1 that is filled takes the early continue.
      seenPrompt = seenPrompt || placeholder == 1;
      if (placeholder <= message.Placeholders) continue;
      const std::string shown = "%" + std::to_string(placeholder);
      Warn(file, line,
           what + (message.Formatted
                       ? " never gets " + shown + " (it gets " + message.Fills +
                             "), so users see \"" + shown + "\" as written"
                       : " is shown as written, so users see \"" + shown + "\""));
    }
    if (message.Id == msgPromptText && !seenPrompt)
      Warn(file, line, what + " has no %1, so the prompt does not name PromptName");
  }

  void CheckDuplicateNames() {
    const auto& languages = Setup.Languages;
    // Each name is compared with the ones before it, and the search stops at the first match. With
    // de, DE and De, the second and the third each get one warning, and both point to the first.
    for (size_t later = 1; later < languages.size(); ++later)
      for (size_t earlier = 0; earlier < later; ++earlier)
        if (!languages[later].Name.empty() &&
            FoldedName(languages[later].Name) == FoldedName(languages[earlier].Name)) {
          Warn(Setup.FileName, KeyLine(languages[later].NameLine, languages[later]),
               Shown(languages[later]) + " has the name of " + Shown(languages[earlier]) +
                   " on line " +
                   std::to_string(KeyLine(languages[earlier].NameLine, languages[earlier])) +
                   " (/Lang= ignores the case of ASCII letters), so /Lang= only ever selects "
                   "the first");
          break;
        }
  }

  const TSetupDescription& Setup;
  std::vector<TPackWarning> Warnings;
};

}  // namespace

std::string FormatWarning(const TPackWarning& warning) {
  std::string place = warning.File;
  if (warning.Line) place += ":" + std::to_string(warning.Line);
  if (warning.Line && warning.Column) place += ":" + std::to_string(warning.Column);
  return place + ": warning: " + warning.Text;
}

std::vector<TPackWarning> FindLikelyMistakes(const TSetupDescription& setup) {
  // The checker lives only for this call, and its list is returned by value, so nothing refers to
  // `setup` afterwards.
  return TChecker(setup).Run();
}

TPackWarning OpenFolderWarning(const std::string& out) {
  // For build/out.exe the folder comes as "build/" and is shown as "build". A bare file name gives
  // an empty folder, shown as a dot. Whether the folder is open to others is for the caller to
  // test first; this only words the warning.
  std::string folder = FolderOf(out);
  if (folder.empty()) folder = ".";
  if (folder.size() > 1) folder.pop_back();  // the trailing slash, except of the root
  return TPackWarning{out, 0,
                     "the folder " + folder +
                         " can be written by other users and has no sticky bit: another user "
                         "could replace the output while it is written"};
}
