// kesh review's runs and results. Each worker thread owns one prefix and
// takes the next run from a shared counter; every run writes only its own
// slot of the results, and the progress lines are the one thing the
// workers share, under a mutex of the review's own.

#include "tools/kesh/review/Review.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/kesh/run/BoxLanguage.h"

namespace {

namespace fs = std::filesystem;
using TJson = nlohmann::ordered_json;

// Applies only when the options leave Jobs at 0; a number given there may go higher.
constexpr unsigned MostDefaultJobs = 4;

// The order of the table matters: LocaleOfLanguageId falls back to the first row with the same
// primary language, so a language's preferred territory has to stand before its others.
struct TLanguageLocale {
  uint32_t LanguageId;
  const char* Locale;
};

// The locales of the LANGIDs setup authors ship most, by full LANGID first,
// then by primary language (the low ten bits) for the rest of a language's
// territories.
const TLanguageLocale LanguageLocales[] = {
    {0x0409, "en_US"}, {0x0809, "en_GB"}, {0x0407, "de_DE"}, {0x0807, "de_CH"},
    {0x0C07, "de_AT"}, {0x040C, "fr_FR"}, {0x0C0C, "fr_CA"}, {0x080C, "fr_BE"},
    {0x0C0A, "es_ES"}, {0x040A, "es_ES"}, {0x080A, "es_MX"}, {0x0410, "it_IT"},
    {0x0413, "nl_NL"}, {0x0813, "nl_BE"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"},
    {0x0415, "pl_PL"}, {0x0405, "cs_CZ"}, {0x041B, "sk_SK"}, {0x0424, "sl_SI"},
    {0x040E, "hu_HU"}, {0x0418, "ro_RO"}, {0x041A, "hr_HR"}, {0x0C1A, "sr_RS"},
    {0x0402, "bg_BG"}, {0x0419, "ru_RU"}, {0x0422, "uk_UA"}, {0x0423, "be_BY"},
    {0x0408, "el_GR"}, {0x041F, "tr_TR"}, {0x040D, "he_IL"}, {0x0401, "ar_SA"},
    {0x0429, "fa_IR"}, {0x0411, "ja_JP"}, {0x0804, "zh_CN"}, {0x0404, "zh_TW"},
    {0x0C04, "zh_HK"}, {0x0412, "ko_KR"}, {0x042A, "vi_VN"}, {0x041E, "th_TH"},
    {0x0421, "id_ID"}, {0x043E, "ms_MY"}, {0x0406, "da_DK"}, {0x041D, "sv_SE"},
    {0x0414, "nb_NO"}, {0x040B, "fi_FI"}, {0x040F, "is_IS"}, {0x0425, "et_EE"},
    {0x0426, "lv_LV"}, {0x0427, "lt_LT"}, {0x0403, "ca_ES"}, {0x042D, "eu_ES"},
    {0x0456, "gl_ES"}, {0x0439, "hi_IN"}, {0x0437, "ka_GE"}, {0x042B, "hy_AM"},
    {0x043F, "kk_KZ"}, {0x0443, "uz_UZ"}, {0x041C, "sq_AL"}, {0x042F, "mk_MK"},
};

// The low ten bits drop the territory: 0x0409 and 0x0809 both leave 0x09.
bool IsEnglish(uint32_t languageId) { return (languageId & 0x3FF) == 0x09; }

// Arabic, Hebrew, Urdu and Farsi: their texts read right to left.
bool IsRightToLeft(uint32_t languageId) {
  // The territory is masked off, so 0x0401 and 0x0C01 both count as 0x01. The page uses the answer
  // for the direction of its captions.
  const uint32_t primary = languageId & 0x3FF;
  return primary == 0x01 || primary == 0x0D || primary == 0x20 || primary == 0x29;
}

// Compares byte by byte, ignoring case as tolower knows it. In the C locale that covers ASCII
// only, so accented letters in UTF-8 must agree exactly. The casts are needed because tolower is
// undefined for negative char values.
bool SameName(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i)
    if (tolower(static_cast<unsigned char>(left[i])) != tolower(static_cast<unsigned char>(right[i])))
      return false;
  return true;
}

// A folder name for an entry: its ASCII letters, digits, '-' and '_'.
std::string FolderNameOf(const std::string& name, size_t index) {
  std::string folder;
  for (char c : name)
    if (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') folder += c;
  // A name with none of the kept characters, such as one wholly in Cyrillic under the C locale,
  // gets a number instead: index 2 gives "language-3".
  return folder.empty() ? "language-" + std::to_string(index + 1) : folder;
}

std::string Hex(uint32_t value, int digits) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Takes four bits at a time from the highest digit down, keeping leading zeros: 0x409 with 4
  // digits gives "0x0409". Bits above the asked digits are dropped.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += Digits[(value >> shift) & 15];
  return text;
}

// $XDG_CACHE_HOME/kesh (~/.cache/kesh), where kesh run keeps its prefix.
std::string CacheFolder() {
  const char* cache = getenv("XDG_CACHE_HOME");
  // An unset, empty or relative XDG_CACHE_HOME is passed over for HOME, which must itself be
  // absolute.
  if (cache && cache[0] == '/') return std::string(cache) + "/kesh";
  const char* home = getenv("HOME");
  if (!home || home[0] != '/')
    throw ERunFailure("neither XDG_CACHE_HOME nor HOME names a folder for the review's prefixes");
  return std::string(home) + "/.cache/kesh";
}

// The size of a PNG from its IHDR chunk; 0 x 0 when it cannot be read.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[24] = {};
  // A PNG starts with 8 signature bytes, then the first chunk's 4-byte length and its type at 12.
  // A file shorter than 24 bytes fails the read and counts as unreadable too.
  if (!file.read(reinterpret_cast<char*>(header), sizeof header) || memcmp(header + 12, "IHDR", 4) != 0)
    return {0, 0};
  // PNG numbers are big-endian; width stands at 16 and height at 20. Each byte is widened first,
  // so the shift by 24 stays unsigned.
  const auto big = [&header](int at) {
    return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 |
           uint32_t(header[at + 2]) << 8 | uint32_t(header[at + 3]);
  };
  return {big(16), big(20)};
}

// A copy of the installer with one byte of the program's compressed data
// flipped, in a folder removed with its owner: its chunk CRC fails once the
// prompt is past, so the loader shows the damaged-file box in the entry's
// language.
class TDamagedCopy {
public:
  // The folder `out` must exist already, because create_directory makes one level only. The report
  // has to describe the same file that is copied, since the place of the flipped byte comes from
  // its block offsets.
  TDamagedCopy(const TInstallerReport& installer, const std::string& out) {
    const TBlockReport* program = nullptr;
    for (const TBlockReport& block : installer.Blocks)
      if (block.Name == "program") program = &block;
    // The pointer stays null when no block has the name, so it is tested before the size is looked
    // at.
    if (!program || program->PayloadSize < 16)
      throw ERunFailure(installer.Path + ": no program block to damage for the damaged-file box");
    std::random_device random;
    std::error_code made;
    // create_directory returns false for a name that is taken, and the next round tries another
    // random one. The loop stops at the first folder made or after 100 tries.
    for (int tries = 0; Folder.empty() && tries < 100; ++tries) {
      const std::string name = (fs::path(out) / (".damaged-" + std::to_string(random()))).string();
      if (fs::create_directory(name, made)) Folder = name;
    }
    if (Folder.empty())
      throw ERunFailure("cannot make a folder in " + out + ": " + made.message());
    Path = (fs::path(Folder) / (fs::path(installer.Path).stem().string() + "-damaged.exe")).string();
    std::error_code error;
    fs::copy_file(installer.Path, Path, error);
    // Opening for both reading and writing keeps the contents, where writing alone would truncate
    // the copy. With a PayloadSize of 1000 the byte flipped is 9 + 5 + 500 = 514 bytes past the
    // block's Offset.
    std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
    // Past the block's 9-byte header and its first chunk's 5-byte one.
    const uint64_t at = program->Offset + 9 + 5 + program->PayloadSize / 2;
    // Reading the byte moves the position on, so the file is sought again before writing. XOR with
    // 0xFF inverts all eight bits, which guarantees a different value. A failed copy is tested
    // first and skips the rest.
    char byte = 0;
    if (error || !file.seekg(std::streamoff(at)) || !file.get(byte) ||
        !file.seekp(std::streamoff(at)) || !file.put(char(byte ^ 0xFF)) || !file.flush())
      throw ERunFailure("cannot make the damaged copy " + Path +
                        (error ? ": " + error.message() : std::string()));
  }
  ~TDamagedCopy() {
    // Takes the error_code form because a destructor must not raise; a folder that cannot be
    // removed is left behind.
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }
  // A second owner would remove the folder while the first still needs it.
  TDamagedCopy(const TDamagedCopy&) = delete;
  TDamagedCopy& operator=(const TDamagedCopy&) = delete;

  std::string Folder;
  // Lies inside Folder. Workers start installers from it, so the object has to outlive their
  // threads.
  std::string Path;
};

// One run: Language indexes both the chosen entries and review.Languages, which share one order;
// Damaged selects the copy instead of the installer itself.
struct TTask {
  size_t Language;
  bool Damaged;
};

// What a run left behind. When RunInstaller raises, Error holds its text and Report stays empty;
// otherwise Report is set, and may carry an error of its own.
struct TOutcome {
  std::optional<TRunReport> Report;
  std::string Error;
};

// Why a run did not show what it was made to show; empty when it did.
std::string FailureOfRun(const TOutcome& outcome, bool damaged) {
  // Must come before the report is touched: after an exception there is none to dereference.
  if (!outcome.Error.empty()) return outcome.Error;
  const TRunReport& report = *outcome.Report;
  if (!report.Error.empty()) return report.Error;
  // Asked before the pictures, so that a run cut short is reported as that and not as a missing
  // picture.
  if (!report.Ended.empty()) return "the run was ended (" + report.Ended + ")";
  for (size_t i = 0; i < report.Boxes.size(); ++i)
    if (!report.Boxes[i].Screenshot) return "no picture of box " + std::to_string(i + 1);
  // The copy's prompt alone is not enough: at least one box has to be an error box.
  if (damaged && std::none_of(report.Boxes.begin(), report.Boxes.end(),
                              [](const TRunBox& box) { return box.IsError(); }))
    return "the damaged copy showed no damaged-file box";
  return std::string();
}

// Finds which of the language's messages a box shows, as its index in Texts. Several may match,
// since inserts leave room for other text; the longest is taken as the most specific, and of
// equally long ones the lowest index. Empty when none matches.
std::optional<uint32_t> MessageOf(const std::string& ansiText, const TLanguageReport& entry) {
  std::optional<uint32_t> found;
  for (size_t id = 0; id < entry.Texts.size(); ++id) {
    const std::string& message = entry.Texts[id];
    if (message.empty() || !MatchesMessage(ansiText, message)) continue;
    if (!found || message.size() > entry.Texts[*found].size()) found = uint32_t(id);
  }
  return found;
}

TReviewBox ReviewBoxOf(const TRunBox& box, const TLanguageReport& entry, const std::string& out) {
  TReviewBox reviewed;
  reviewed.Caption = box.Caption;
  reviewed.Text = box.Text;
  reviewed.Buttons = box.Buttons;
  if (box.Screenshot) {
    // Relative to the output folder, so the page and its pictures can be moved together.
    reviewed.Picture = fs::path(*box.Screenshot).lexically_relative(out).generic_string();
    std::tie(reviewed.Width, reviewed.Height) = PngSize(*box.Screenshot);
  }
  // Matched on the box's AnsiText, while the page and the JSON show Text.
  reviewed.Message = MessageOf(box.AnsiText, entry);
  return reviewed;
}

// Makes text fit for HTML content and for attributes in double quotes; a single quote is not
// escaped, so attributes must not be quoted with it. Going character by character keeps the "&" of
// an entity just written from being escaped again.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      // Turns "\r\n" into "\n", which the page's pre-wrap captions show as one line break.
      case '\r': break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A relative path as a URL: every byte but letters, digits, "-._~/" escaped.
std::string UrlOf(const std::string& path) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string url;
  // Unsigned, so that bytes above 0x7F give a table index from 0 to 15. A space becomes "%20", and
  // the two UTF-8 bytes of "é" become "%C3%A9".
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("-._~/", c)) {
      url += char(c);
    } else {
      url += '%';
      url += Digits[c >> 4];
      url += Digits[c & 15];
    }
  }
  return url;
}

}  // namespace

// Only errors count; a language with nothing but notes has not failed.
bool TReview::Failed() const {
  return std::any_of(Languages.begin(), Languages.end(),
                     [](const TReviewLanguage& language) { return !language.Error.empty(); });
}

// Searches the whole table for the exact LANGID before settling for the primary language: 0x0C07
// must give de_AT, though de_DE stands earlier with the same low bits. 0x0C09 has no row of its
// own and gets en_US.UTF-8. Empty for an unknown language, which MakeReview runs under C.UTF-8.
std::string LocaleOfLanguageId(uint32_t languageId) {
  for (const TLanguageLocale& known : LanguageLocales)
    if (known.LanguageId == languageId) return std::string(known.Locale) + ".UTF-8";
  for (const TLanguageLocale& known : LanguageLocales)
    if ((known.LanguageId & 0x3FF) == (languageId & 0x3FF))
      return std::string(known.Locale) + ".UTF-8";
  return std::string();
}

// Returns copies in the order of `names`, not of the installer; without names, all its languages.
// One unknown name fails the whole call, and the message lists the names there are.
std::vector<TLanguageReport> ChosenLanguages(const std::string& path,
                                             const std::vector<TLanguageReport>& languages,
                                             const std::vector<std::string>& names) {
  if (names.empty()) return languages;
  std::vector<TLanguageReport> chosen;
  for (const std::string& name : names) {
    const auto found = std::find_if(languages.begin(), languages.end(),
                                    [&name](const TLanguageReport& entry) {
                                      return SameName(entry.Name, name);
                                    });
    if (found == languages.end()) {
      std::string known;
      for (const TLanguageReport& entry : languages) known += (known.empty() ? "" : ", ") + entry.Name;
      throw ERunFailure(path + " has no language " + name + "; it has " + known);
    }
    chosen.push_back(*found);
  }
  return chosen;
}

// Tells whether the text equals only a beginning of the message. For a message "Setup is damaged."
// without inserts, the text "Setup is dam" matches at length 12 while the whole message does not,
// so it was cut. An empty text is not called cut.
bool IsCutFrom(const std::string& text, const std::string& message) {
  if (text.empty()) return false;
  // A start of the message that ends inside an insert ("%" alone) is no
  // message; every other start is tried, shortest first.
  for (size_t length = 1; length < message.size(); ++length) {
    if (message[length - 1] == '%') continue;
    // The first start that matches decides. A start that ends in an insert may match a complete
    // text as well, so the whole message is tried before the text is called cut.
    if (MatchesMessage(text, message.substr(0, length))) return !MatchesMessage(text, message);
  }
  return false;
}

// Needs `entries` in the same order as review.Languages, and the boxes and code pages of all
// languages filled in, because each language is compared with the English one. Adds notes only;
// the errors stay as they are.
void AddNotes(TReview& review, const std::vector<TLanguageReport>& entries) {
  // Points into review.Languages, which must not grow or shrink while the notes are added.
  const TReviewLanguage* english = nullptr;
  // The first English entry is the reference. Without one, no text is reported as untranslated.
  for (const TReviewLanguage& language : review.Languages)
    if (!english && IsEnglish(language.LanguageId)) english = &language;
  for (size_t i = 0; i < review.Languages.size(); ++i) {
    TReviewLanguage& language = review.Languages[i];
    // Skipped for an entry with code page 0 and when the prompt's run gave no system code page.
    if (language.CodePage != 0 && language.SystemCodePage &&
        *language.SystemCodePage != language.CodePage)
      language.Notes.push_back("its code page " + std::to_string(language.CodePage) +
                               " is not the system's (" + std::to_string(*language.SystemCodePage) +
                               " under " + language.Locale +
                               "): users whose Windows has another code page see other letters");
    for (size_t b = 0; b < language.Boxes.size(); ++b) {
      const TReviewBox& box = language.Boxes[b];
      const std::string which = "box " + std::to_string(b + 1) + " (\"" + box.Caption + "\")";
      // Boxes are paired by position, which works because MakeReview puts the prompt's boxes
      // before the damaged copy's. A second English entry is left out, as its texts may rightly be
      // the same.
      if (english && english != &language && !IsEnglish(language.LanguageId) &&
          b < english->Boxes.size() && !box.Text.empty() && box.Text == english->Boxes[b].Text)
        language.Notes.push_back("the text of " + which +
                                 " is the same as English's: probably untranslated");
      // A box that matched a whole message was not cut, so the slower search through the starts of
      // all messages is spared.
      if (box.Message) continue;
      for (const std::string& message : entries[i].Texts)
        if (!message.empty() && IsCutFrom(box.Text, message)) {
          language.Notes.push_back("the text of " + which + " did not fit and was cut");
          // One note per box is enough, even if the text is a start of several messages.
          break;
        }
    }
  }
}

// Makes two runs per language, one of the installer answered "no" and one of the damaged copy
// answered "yes", and shares them out to worker threads. After the join the outcomes are merged on
// the calling thread. Failures before the runs raise ERunFailure; a failed run only sets its
// language's Error, and the others go on.
TReview MakeReview(const TReviewOptions& options, const std::string& helper,
                   std::ostream& progress) {
  // Asked before anything is written, so an unsupported platform leaves no folder behind.
  if (RunPlace().empty())
    throw ERunFailure("review runs installers under Wine, each language under its own locale, "
                      "and pictures their boxes on a private X display; kesh.exe runs them "
                      "natively: use the Linux kesh");
  const TInstallerReport installer = InspectInstaller(options.Installer, TInspectOptions());
  if (!installer.Fault.empty())
    throw ERunFailure(options.Installer + ": " + installer.Fault);
  const std::vector<TLanguageReport> entries =
      ChosenLanguages(options.Installer, installer.Languages.All(), options.Names);
  std::error_code error;
  // Has to come before the damaged copy, which makes its own folder inside this one. A folder that
  // exists already is no error.
  fs::create_directories(options.Out, error);
  if (error) throw ERunFailure("cannot make the folder " + options.Out + ": " + error.message());
  // Kept until the function returns, past the join, because half of the runs start this file.
  const TDamagedCopy damaged(installer, options.Out);

  TReview review;
  review.Installer = options.Installer;
  if (installer.Header) review.PromptName = installer.Header->PromptName;
  std::vector<TTask> tasks;
  // Fills the list completely before the threads start: they hold references into it, which a
  // later push_back could invalidate.
  for (size_t i = 0; i < entries.size(); ++i) {
    TReviewLanguage language;
    language.Name = entries[i].Name;
    language.LanguageId = entries[i].LanguageId;
    language.CodePage = entries[i].CodePage;
    language.Locale = LocaleOfLanguageId(entries[i].LanguageId);
    review.Languages.push_back(language);
    // Language i gets tasks 2i and 2i + 1, the prompt first. The merge below relies on this for
    // the order of the boxes and for which failure is kept.
    tasks.push_back({i, false});
    tasks.push_back({i, true});
  }
  // hardware_concurrency may return 0 when the number is not known.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 16 cores, Jobs at 0 and three languages: min(16, 4) = 4 workers for 6 tasks. One language
  // has 2 tasks and so gets 2 workers. The outer max keeps one worker even without tasks; it finds
  // nothing to do and ends.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.Jobs ? options.Jobs
                                                                      : std::min(cores, MostDefaultJobs),
                                                        unsigned(tasks.size())));
  const std::string arch = options.Arch.empty() ? "win64" : options.Arch;
  // Sized once before the threads start, so no slot moves while a worker writes to it.
  std::vector<TOutcome> outcomes(tasks.size());
  // Atomic, so that each index goes to exactly one worker.
  std::atomic<size_t> next{0};
  std::mutex progressLock;
  // A plain number: it is touched only under progressLock.
  size_t finished = 0;
  const auto work = [&](unsigned worker) {
    // Named by worker, not by language, so two workers of a review do not share a prefix: the
    // first one's folder is "review-win64-1" by default. A worker uses it for one run after
    // another.
    const std::string prefix =
        CacheFolder() + "/review-" + arch + "-" + std::to_string(worker + 1);
    for (size_t t = next++; t < tasks.size(); t = next++) {
      const TTask& task = tasks[t];
      const TReviewLanguage& language = review.Languages[task.Language];
      TRunOptions run;
      run.Installer = task.Damaged ? damaged.Path : options.Installer;
      run.Args = {"/Lang=" + language.Name};
      // "yes" carries the damaged copy past its prompt to the data that fails its check; "no" ends
      // the intact installer at the prompt.
      run.Answers = {task.Damaged ? "yes" : "no"};
      // The fallback is not silent: the merge adds a note for a language without a locale.
      run.Locale = language.Locale.empty() ? "C.UTF-8" : language.Locale;
      run.Arch = arch;
      run.Prefix = prefix;
      run.TimeoutSeconds = options.TimeoutSeconds;
      run.Screenshots =
          (fs::path(options.Out) / FolderNameOf(language.Name, task.Language)).string();
      try {
        // An exception that left the thread's function would end the whole program, so it is kept
        // as the outcome of this run.
        outcomes[t].Report = RunInstaller(run, helper);
      } catch (const std::exception& failure) {
        outcomes[t].Error = failure.what();
      }
      const std::string failure = FailureOfRun(outcomes[t], task.Damaged);
      // Taken after the run, so workers wait for one another only to print. The number shown
      // counts finished runs and need not follow the task order.
      std::lock_guard<std::mutex> hold(progressLock);
      progress << "kesh: review: [" << ++finished << "/" << tasks.size() << "] " << language.Name
               << (task.Damaged ? ", damaged copy: " : ", prompt: ")
               << (failure.empty() ? "done" : "FAILED: " + failure) << "\n";
      // Shows the line at once, while other runs may still take long.
      progress.flush();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned worker = 0; worker < jobs; ++worker) workers.emplace_back(work, worker);
  // Makes the workers' writes visible here; the outcomes may be read only from this point on.
  for (std::thread& worker : workers) worker.join();

  // Goes by task number, so the result does not depend on which run finished first.
  for (size_t t = 0; t < tasks.size(); ++t) {
    const TTask& task = tasks[t];
    TReviewLanguage& language = review.Languages[task.Language];
    const std::string failure = FailureOfRun(outcomes[t], task.Damaged);
    // Keeps the first failure only: when both runs fail, the prompt's is the one reported.
    if (!failure.empty() && language.Error.empty())
      language.Error = (task.Damaged ? "the damaged copy's run: " : "the prompt's run: ") + failure;
    // Tied to the prompt's task so that the note appears once and not for both runs.
    if (language.Locale.empty() && !task.Damaged)
      language.Notes.push_back("kesh knows no locale for LANGID " + Hex(language.LanguageId, 4) +
                               ": its runs were made in English (C.UTF-8)");
    // Only a run that raised has no report. One that was ended or had an error still adds the
    // boxes it showed.
    if (!outcomes[t].Report) continue;
    const TRunReport& report = *outcomes[t].Report;
    if (!task.Damaged) language.SystemCodePage = report.SystemCodePage;
    for (const TRunBox& box : report.Boxes) {
      // The prompt's run gives all its boxes, the damaged copy's only its error boxes.
      if (!task.Damaged || box.IsError()) {
        language.Boxes.push_back(ReviewBoxOf(box, entries[task.Language], options.Out));
      } else if (box.Screenshot) {
        // The damaged copy's prompt is the prompt's run's again.
        std::error_code ignored;
        // Its picture would appear nowhere in the review, so the file goes too. Failing to remove
        // it does no harm to the result.
        fs::remove(*box.Screenshot, ignored);
      }
    }
    // Both runs of a language may give the same warning; it is noted once.
    for (const std::string& warning : report.Warnings)
      if (std::find(language.Notes.begin(), language.Notes.end(), warning) == language.Notes.end())
        language.Notes.push_back(warning);
  }
  // Comes last because it compares boxes across languages and needs them all in place.
  AddNotes(review, entries);
  return review;
}

// Writes what is absent as null instead of leaving the key out, so each language and box has the
// same keys. The keys keep the order written here, as TJson is the ordered kind. A width and
// height of 0 mean no picture or one whose size could not be read.
void WriteReviewJson(const TReview& review, std::ostream& out) {
  TJson languages = TJson::array();
  for (const TReviewLanguage& language : review.Languages) {
    TJson boxes = TJson::array();
    for (const TReviewBox& box : language.Boxes)
      boxes.push_back({{"caption", box.Caption},
                       {"text", box.Text},
                       {"buttons", box.Buttons},
                       {"picture", box.Picture.empty() ? TJson(nullptr) : TJson(box.Picture)},
                       {"width", box.Width},
                       {"height", box.Height},
                       {"message_id", box.Message ? TJson(*box.Message) : TJson(nullptr)}});
    languages.push_back(
        {{"name", language.Name},
         {"language_id", language.LanguageId},
         {"code_page", language.CodePage},
         {"locale", language.Locale.empty() ? TJson(nullptr) : TJson(language.Locale)},
         {"system_code_page",
          language.SystemCodePage ? TJson(*language.SystemCodePage) : TJson(nullptr)},
         {"boxes", boxes},
         {"notes", language.Notes},
         {"error", language.Error.empty() ? TJson(nullptr) : TJson(language.Error)}});
  }
  const TJson document = {{"installer", review.Installer},
                          {"prompt_name", review.PromptName},
                          {"failed", review.Failed()},
                          {"languages", languages}};
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; by default dump would
  // raise on them. Other non-ASCII text is written as it is.
  out << document.dump(2, ' ', false, TJson::error_handler_t::replace) << "\n";
}

// Writes one table row per language: its name and locale, its boxes with any error below them,
// then its notes. The pictures are linked relative to the review's output folder, so the page has
// to be saved there to show them. Texts from the installer and the runs pass through Escaped,
// picture paths through UrlOf.
void WriteReviewPage(const TReview& review, std::ostream& out) {
  const std::string installer = Escaped(fs::path(review.Installer).filename().string());
  size_t failed = 0;
  // Each comparison adds 0 or 1, which counts the languages with an error.
  for (const TReviewLanguage& language : review.Languages) failed += !language.Error.empty();
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<title>kesh review: " << installer << "</title>\n<style>\n"
      << "body { font-family: sans-serif; margin: 1em; }\n"
      << "table { border-collapse: collapse; }\n"
      << "th, td { border-top: 1px solid #bbb; padding: 0.6em; vertical-align: top; "
         "text-align: left; }\n"
      << "th { white-space: nowrap; font-weight: normal; }\n"
      << "th b { font-size: 1.1em; }\n"
      << "figure { display: inline-block; margin: 0 1em 0.5em 0; vertical-align: top; }\n"
      << "img { display: block; image-rendering: pixelated; }\n"
      << "figcaption { white-space: pre-wrap; margin-top: 0.3em; }\n"
      << ".notes { color: #8a4b00; } .error { color: #b00000; font-weight: bold; }\n"
      << "</style>\n</head>\n<body>\n"
      << "<h1>" << installer << ": every language's boxes</h1>\n<p>"
      << review.Languages.size() << " languages, each run under its own locale: the startup "
      << "prompt, then the damaged-file box of a damaged copy. "
      << (failed ? std::to_string(failed) + " of them failed." : std::string("All ran."))
      << "</p>\n<table>\n";
  for (const TReviewLanguage& language : review.Languages) {
    out << "<tr>\n<th><b>" << Escaped(language.Name) << "</b><br>LANGID "
        << Hex(language.LanguageId, 4) << "<br>code page " << language.CodePage;
    // Missing when the prompt's run left no report or its report has no system code page.
    if (language.SystemCodePage) out << " (system " << *language.SystemCodePage << ")";
    // Names the locale the runs really used, the fallback included.
    out << "<br>" << Escaped(language.Locale.empty() ? "C.UTF-8" : language.Locale) << "</th>\n<td>";
    for (const TReviewBox& box : language.Boxes) {
      // As wide as its picture: the texts wrap under it, and the boxes of
      // a row stand side by side.
      out << "<figure";
      // Without a known width the style is left out, or the caption would be squeezed into 0
      // pixels.
      if (box.Width) out << " style=\"width: " << box.Width << "px\"";
      out << ">";
      if (!box.Picture.empty())
        out << "<img src=\"" << UrlOf(box.Picture) << "\" width=\"" << box.Width << "\" height=\""
            << box.Height << "\" alt=\"" << Escaped(box.Caption) << "\">";
      // The direction follows the entry's LANGID, not the text, so a right-to-left language's box
      // left in English is set from right to left too.
      out << "<figcaption dir=\"" << (IsRightToLeft(language.LanguageId) ? "rtl" : "ltr")
          << "\"><b>" << Escaped(box.Caption) << "</b>\n"
          << Escaped(box.Text) << "</figcaption></figure>\n";
    }
    if (!language.Error.empty()) out << "<p class=\"error\">" << Escaped(language.Error) << "</p>\n";
    out << "</td>\n<td class=\"notes\">";
    // Keeps the cell without an empty list when there is nothing to note; the cell itself is still
    // written so that the rows line up.
    if (!language.Notes.empty()) {
      out << "<ul>";
      for (const std::string& note : language.Notes) out << "<li>" << Escaped(note) << "</li>";
      out << "</ul>";
    }
    out << "</td>\n</tr>\n";
  }
  out << "</table>\n</body>\n</html>\n";
}
