// kesh review's driver: the options checked, the review made, review.json
// and index.html written whole (each through a temporary file renamed into
// place), then a failed run becomes the exit status.

#include "tools/kesh/review/ReviewCommand.h"

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "tools/kesh/Installation.h"
#include "tools/kesh/review/Review.h"

namespace {

namespace fs = std::filesystem;

// Upper bound for an explicit -j only. It must stay at two digits as long as Review refuses longer
// values before converting them.
constexpr unsigned MostJobs = 64;

// Splits on commas and keeps each piece as typed, spaces included. An empty piece is refused, so
// the result has at least one name and can't be mistaken for the empty list that means all
// languages.
std::vector<std::string> NamesOf(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  // The test is <= so that a trailing comma is caught: for "a," the second round starts at 2, the
  // list's size, finds an empty piece and throws. For "a,b" start ends at 4, past the size of 3,
  // and the loop stops.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end == start)
      throw EUsageError("--lang takes the languages' names separated by commas, not \"" + list +
                            "\"",
                        "review");
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Runs `write` on a stream to PATH.part in the same folder as the target, so the rename stays
// within one file system and a failed write leaves an earlier file at `path` as it was.
void WriteWhole(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::string part = path + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    write(file);
    file.flush();
    // One test covers the open, the writes and the flush, since a stream keeps its failed state.
    // Without the flush, an error in the last buffered bytes would not show here.
    if (!file) {
      std::error_code ignored;
      fs::remove(part, ignored);
      throw ERunFailure("cannot write " + path);
    }
  }
  std::error_code error;
  fs::rename(part, path, error);
  if (error) {
    fs::remove(part, error);
    throw ERunFailure("cannot write " + path + ": " + error.message());
  }
}

// Refuses bad arguments before MakeReview starts, so a usage error costs no runs.
int Review(const TArguments& arguments, std::ostream&) {
  if (arguments.Operands.size() != 1)
    throw EUsageError("review takes one installer file", "review");
  TReviewOptions options;
  options.Installer = arguments.Operands[0];
  // An empty folder would put both files in the current directory, so it is refused like a missing
  // one.
  if (!arguments.Values.count("out") || arguments.Values.at("out").empty())
    throw EUsageError("review needs --out DIR, the folder for its page and pictures", "review");
  options.Out = arguments.Values.at("out");
  if (arguments.Values.count("jobs")) {
    const std::string& jobs = arguments.Values.at("jobs");
    // The length limit also keeps std::stoul from overflowing.
    const bool digits = !jobs.empty() && jobs.size() <= 2 &&
                        jobs.find_first_not_of("0123456789") == std::string::npos;
    // Malformed text becomes 0 and fails the range test below, so "x", "0" and "65" all get the
    // same message. The 0 that means the default comes only from leaving -j out.
    options.Jobs = digits ? unsigned(std::stoul(jobs)) : 0;
    if (options.Jobs < 1 || options.Jobs > MostJobs)
      throw EUsageError("-j takes a whole number from 1 to " + std::to_string(MostJobs) +
                            ", not \"" + jobs + "\"",
                        "review");
  }
  if (arguments.Values.count("lang")) options.Names = NamesOf(arguments.Values.at("lang"));
  if (arguments.Values.count("arch")) {
    options.Arch = arguments.Values.at("arch");
    if (options.Arch != "win32" && options.Arch != "win64")
      throw EUsageError("--arch takes one of win32, win64, not \"" + options.Arch + "\"",
                        "review");
  }
  // A stream without a buffer drops what is written to it, so MakeReview needs no quiet case.
  std::ostream discarded(nullptr);
  std::ostream& progress = arguments.Has("quiet") ? discarded : *arguments.Err;
  const TReview review = MakeReview(options, PathBesideLoader("keshrun.exe"), progress);
  // Both files are written before failures are checked, because the error raised below sends the
  // user to them.
  WriteWhole((fs::path(options.Out) / "review.json").string(),
             [&review](std::ostream& out) { WriteReviewJson(review, out); });
  WriteWhole((fs::path(options.Out) / "index.html").string(),
             [&review](std::ostream& out) { WriteReviewPage(review, out); });
  if (review.Failed()) {
    size_t failed = 0;
    // Each comparison adds 0 or 1, giving the count of languages with an error text.
    for (const TReviewLanguage& language : review.Languages) failed += !language.Error.empty();
    throw ERunFailure(options.Installer + ": the runs of " + std::to_string(failed) + " of " +
                      std::to_string(review.Languages.size()) +
                      " languages failed; the page and review.json say why");
  }
  return 0;
}

std::string ReviewDetails() {
  return "  --out DIR     the folder for index.html, review.json and the pictures (one\n"
         "                folder per language); made if missing\n"
         "  -j N          runs at once, each in a Wine prefix of the review's own\n"
         "                ($XDG_CACHE_HOME/kesh/review-ARCH-K, made on first use);\n"
         "                default the cores, at most 4\n"
         "  --lang NAMES  only these languages, by their names as /Lang= takes them,\n"
         "                separated by commas; default every language entry\n"
         "  --arch ARCH   win64 (default) or win32, as kesh run's\n"
         "  -q, --quiet   no progress lines\n"
         "  -h, --help    show this help and exit\n"
         "\nEach language runs twice under its own locale (made in kesh's cache if the\n"
         "system lacks it) with /Lang=NAME: the startup prompt answered No, then a\n"
         "damaged copy of the installer, which kesh makes itself, for the\n"
         "damaged-file box. index.html is one page without scripts, the pictures\n"
         "beside it. Needs Wine and Xvfb, as kesh run --screenshots does.\n"
         "Exit status 1 when a run failed (the page and review.json say why) or\n"
         "the review could not be made; 2 a usage error.\n";
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The long
// names in the option table must match the keys Review looks up.
const TCommand& ReviewCommand() {
  static const TCommand command{
      "review",
      "picture every box of every language of an installer on one page",
      "kesh review INSTALLER.exe --out DIR [-j N] [--lang NAME[,NAME...]]\n"
      "                   [--arch win32|win64] [-q]",
      ReviewDetails,
      {{"out", 0, true}, {"jobs", 'j', true}, {"lang", 0, true}, {"arch", 0, true}, QuietOption},
      Review};
  return command;
}
