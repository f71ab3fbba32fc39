// kesh review: every language entry of an installer run twice under its
// own locale (the startup prompt answered No, then a damaged copy to show
// the damaged-file box), in parallel in prefixes of the review's own, and
// the results as DIR/review.json and one self-contained page,
// DIR/index.html. Raises ERunFailure (run/Run.h) when the review cannot
// start; a run that fails is part of the results.
#pragma once

#include <stdint.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/kesh/inspect/Inspect.h"
#include "tools/kesh/run/Run.h"

struct TReviewOptions {
  std::string Installer;
  std::string Out;                  // the folder for the page, the JSON and the pictures
  unsigned Jobs = 0;                // parallel runs; 0: the cores, at most 4
  std::vector<std::string> Names;   // the entries to review, as /Lang= names them; empty: all
  std::string Arch;                 // as kesh run's --arch
  unsigned TimeoutSeconds = 60;     // of each run
};

struct TReviewBox {
  std::string Caption;              // UTF-8
  std::string Text;
  std::vector<std::string> Buttons;
  std::string Picture;              // relative to the review's folder; empty: none taken
  uint32_t Width = 0, Height = 0;   // of the picture
  std::optional<uint32_t> Message;  // the entry's message the text was made from
};

// One language entry and what its two runs showed.
struct TReviewLanguage {
  std::string Name;                 // LanguageName, UTF-8 (ASCII by convention)
  uint32_t LanguageId = 0;
  uint32_t CodePage = 0;            // the entry's
  std::string Locale;               // the Linux locale the runs went under
  std::optional<uint32_t> SystemCodePage;  // GetACP of the prompt's run
  std::vector<TReviewBox> Boxes;    // the prompt, then the damaged copy's boxes
  std::vector<std::string> Notes;   // what a translator should look at
  std::string Error;                // why a run failed; empty when both ran as expected
};

struct TReview {
  std::string Installer;
  std::string PromptName;
  std::vector<TReviewLanguage> Languages;

  bool Failed() const;
};

// "de_DE.UTF-8" for a LANGID; empty for one kesh knows no locale of.
std::string LocaleOfLanguageId(uint32_t languageId);

// The entries of the installer at `path` that `names` picks (all when
// empty), compared as /Lang= compares; raises ERunFailure naming an unknown
// name and the installer's names.
std::vector<TLanguageReport> ChosenLanguages(const std::string& path,
                                             const std::vector<TLanguageReport>& languages,
                                             const std::vector<std::string>& names);

// The notes of each language: a code page other than the system's, no font
// for its letters (from the runs' warnings), a text equal to the English
// entry's, a text cut short.
void AddNotes(TReview& review, const std::vector<TLanguageReport>& entries);

// True when `text` is `message` cut short: a proper start of it, inserts
// filled in, and not the whole.
bool IsCutFrom(const std::string& text, const std::string& message);

// Makes the review: the runs, their pictures in Out/NAME/, the notes, the
// JSON and the page; progress lines on `progress`.
TReview MakeReview(const TReviewOptions& options, const std::string& helper,
                   std::ostream& progress);

void WriteReviewJson(const TReview& review, std::ostream& out);
void WriteReviewPage(const TReview& review, std::ostream& out);
