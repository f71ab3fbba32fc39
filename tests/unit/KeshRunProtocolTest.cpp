// The protocol of kesh run and keshrun.exe from both ends: jobs that kesh
// writes, read by keshrun's own job reader, and logs that keshrun's own
// logger writes, read by kesh into its report. Either side reading a key,
// an event or a member otherwise than the other writes it fails here.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/RunProtocol.h"
#include "tools/kesh/run/Run.h"
#include "tools/keshrun/Job.h"
#include "tools/keshrun/RunLog.h"

namespace {

namespace fs = std::filesystem;
using Variables = std::vector<std::pair<std::string, std::string>>;

// Gives each test a temporary folder and passes the data through real files in it. JobOf has kesh
// write a job and keshrun's ReadJob read it; ReportOf goes the other way, from keshrun's TRunLog
// to kesh's ReadLog. Texts that need exact control over their lines are written by hand with
// WriteText and read by Read or FailureOfLog. The files always have the names job and log, so each
// call overwrites what the one before it left.
class KeshRunProtocol : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kesh-protocol-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so it needs a writable buffer. On failure the
    // ASSERT leaves before Folder is set, so TearDown deletes only a folder made here.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    Folder = pattern;
  }
  void TearDown() override { fs::remove_all(Folder); }

  std::string PathOf(const std::string& name) const { return Folder + "/" + name; }

  void WriteText(const std::string& name, const std::string& text) const {
    // The stream is a temporary and closes at the end of this statement, so the text is complete
    // on disk before anything reads it.
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }

  // keshrun's reading of the job file `name`; false also when it is missing.
  bool Read(const std::string& name, TJob& job) const {
    FILE* const file = fopen(PathOf(name).c_str(), "rb");
    const bool read = file && ReadJob(file, job);
    if (file) fclose(file);
    return read;
  }

  // The job kesh writes for `options`, as keshrun reads it.
  TJob JobOf(const TRunOptions& options, const std::string& versionJournal = "") const {
    WriteJob(options, "C:\\in\\setup.exe", PathOf("job"), "C:\\run", versionJournal);
    TJob job;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(Read("job", job));
    return job;
  }

  // What kesh reads from a log that keshrun's logger wrote with `write`.
  template <typename Write>
  TRunReport ReportOf(Write write, std::vector<TPictureTaken>* pictures = nullptr) const {
    {
      // The inner block ends the logger's life before kesh reads the file.
      TRunLog log;
      // ReadLog refuses a log without a protocol version, and none of the callbacks logs one, so
      // the logger writes that event by itself.
      EXPECT_TRUE(log.Open(fopen(PathOf("log").c_str(), "wb")));
      write(log);
    }
    TRunReport report;
    ReadLog(PathOf("log"), report, pictures);
    return report;
  }

  // The text of the failure kesh raises reading the log `text`.
  std::string FailureOfLog(const std::string& text) const {
    WriteText("log", text);
    TRunReport report;
    std::vector<TPictureTaken> pictures;
    // Only a runtime_error becomes text; any other exception leaves this function and fails the
    // test.
    try {
      ReadLog(PathOf("log"), report, &pictures);
    } catch (const std::runtime_error& failure) {
      return failure.what();
    }
    return "no failure";
  }

  std::string Folder;
};

TEST_F(KeshRunProtocol, KeshJobsReadAsTheyWereMeant) {
  const TJob plain = JobOf(TRunOptions());
  EXPECT_EQ(plain.Protocol, RunProtocolVersion);
  EXPECT_EQ(plain.LogPath, "C:\\run\\log");
  EXPECT_EQ(plain.CancelPath, "C:\\run\\cancel");
  EXPECT_EQ(plain.VersionJournal, "");
  EXPECT_EQ(plain.CommandLine, "\"C:\\in\\setup.exe\"");
  EXPECT_TRUE(plain.WideCommandLine);
  // Compared as a list, so the order counts too: TMP before TEMP.
  EXPECT_EQ(plain.WideEnvironment, (Variables{{"TMP", "C:\\run\\tmp"}, {"TEMP", "C:\\run\\tmp"}}));
  EXPECT_TRUE(plain.Environment.empty());
  EXPECT_TRUE(plain.Unset.empty());
  EXPECT_TRUE(plain.Answers.empty());
  EXPECT_EQ(plain.QuestionAnswer, "yes");
  EXPECT_EQ(plain.DefaultAnswer, OnlyButtonAnswer);
  EXPECT_TRUE(plain.WatchProgram);
  EXPECT_TRUE(plain.RefuseShutdown);
  EXPECT_EQ(plain.TimeoutMilliseconds, 120000u);
  EXPECT_EQ(plain.Directory, "");
  EXPECT_EQ(plain.WindowsVersion, "");
  EXPECT_EQ(plain.PicturesFolder, "");
  EXPECT_FALSE(plain.CloseDesktop);

  TRunOptions options;
  options.Installer = "/work/Setup \xc3\xbc.exe";
  options.Args = {"/SP-", "/Lang=\xd0\xa0"};
  // The last answer is taken off the list and becomes the answer to questions: no and ok stay in
  // Answers, and cancel becomes QuestionAnswer.
  options.Answers = {"no", "ok", "cancel"};
  options.TmpUnset = true;
  // TMP is to be unset twice over, by TmpUnset and by its own entry without a value, yet the job
  // lists it once. The value of A has an equals sign, a space and a euro sign in it and has to
  // come back whole.
  options.Environment = {{"A", std::string("x=\xe2\x82\xac y")}, {"TMP", std::nullopt}, {"B", std::nullopt}};
  options.Directory = "D:\\work dir";
  options.WindowsVersion = "win95";
  // A whole day, 86400 s, is 86400000 ms in the job, which still fits in 32 bits.
  options.TimeoutSeconds = 86400;
  options.Screenshots = "/shots";
  const TJob full = JobOf(options, "C:\\users\\\xc3\xa9\\journal");
  EXPECT_EQ(full.CommandLine, "\"C:\\in\\setup.exe\" /SP- /Lang=\xd0\xa0");
  EXPECT_EQ(full.WideEnvironment, (Variables{{"A", "x=\xe2\x82\xac y"}}));
  EXPECT_EQ(full.Unset, (std::vector<std::string>{"TEMP", "TMP", "B"}));
  EXPECT_EQ(full.Answers, (std::vector<std::string>{"no", "ok"}));
  EXPECT_EQ(full.QuestionAnswer, "cancel");
  EXPECT_EQ(full.Directory, "D:\\work dir");
  EXPECT_EQ(full.WindowsVersion, "win95");
  // The file name of options.Installer without its folder, not the name in the command line, which
  // comes from the path given to WriteJob.
  EXPECT_EQ(full.WindowsVersionImage, "Setup \xc3\xbc.exe");
  EXPECT_EQ(full.VersionJournal, "C:\\users\\\xc3\xa9\\journal");
  EXPECT_EQ(full.TimeoutMilliseconds, 86400000u);
  // The /shots of the options does not reach keshrun; the job names a folder under the run's
  // folder instead.
  EXPECT_EQ(full.PicturesFolder, "C:\\run\\pictures");
  EXPECT_TRUE(full.CloseDesktop);
}

TEST_F(KeshRunProtocol, JobsOfAnotherVersionGiveOnlyTheirLog) {
  struct TCase {
    const char* Name;
    const char* Text;
    // 0 when the job names no version.
    uint32_t Protocol;
  };
  // Version 2 is the foreign one here, so these cases need another number once RunProtocolVersion
  // is 2.
  const TCase cases[] = {
      {"a later version", "protocol 2\nlog C:\\run\\log\nnew-key anything\n", 2},
      {"no version", "log C:\\run\\log\ncmdline 41\n", 0},
      {"the version after other keys", "cmdline 41\nlog C:\\run\\log\nprotocol 2\n", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteText("job", c.Text);
    TJob job;
    // Reading succeeds although the version is foreign: the caller learns the version and still
    // has a file to log to.
    ASSERT_TRUE(Read("job", job));
    EXPECT_EQ(job.Protocol, c.Protocol);
    EXPECT_EQ(job.LogPath, "C:\\run\\log");
    // Two of the jobs do have a command line, one of them ahead of its version line, so a key must
    // not count before the version of the whole job is known.
    EXPECT_EQ(job.CommandLine, "");
  }
}

TEST_F(KeshRunProtocol, JobsOfThisVersionAreReadStrictly) {
  // The valid beginning shared by most cases, so that what follows decides the result. The value
  // of cmdline is hex: 41 is the letter A.
  const std::string head = "protocol " + std::to_string(RunProtocolVersion) + "\nlog L\n";
  const struct {
    const char* Name;
    std::string Text;
    // Whether the job is accepted as a whole; one bad line refuses all of it. The very long line
    // is good: 300000 hex digits are an even number and make 150000 bytes.
    bool Read;
  } cases[] = {
      {"the least job", head + "cmdline 41\n", true},
      {"CR LF lines and blank lines", "protocol 1\r\n\r\nlog L\r\ncmdline 41\r\n", true},
      {"no command line", head, false},
      {"an unknown key", head + "cmdline 41\nlog-level 2\n", false},
      {"hex of odd length", head + "cmdline 414\n", false},
      {"a variable without =", head + "cmdline 41\nenv-utf8 A\n", false},
      {"a timeout that is no number", head + "cmdline 41\ntimeout 5s\n", false},
      {"an empty unset", head + "cmdline 41\nunset \n", false},
      {"an empty cancel file", head + "cmdline 41\ncancel \n", false},
      {"a line longer than any buffer", head + "cmdline " + std::string(300000, '4') + "\n", true},
      {"a version without an image", head + "cmdline 41\nwindows-version win95\n", false},
      {"a version that is no number", "protocol one\nlog L\ncmdline 41\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteText("job", c.Text);
    TJob job;
    EXPECT_EQ(Read("job", job), c.Read);
  }
  TJob missing;
  EXPECT_FALSE(Read("none", missing));
}

TEST_F(KeshRunProtocol, KeshReportsWhatKeshrunLogged) {
  std::vector<TPictureTaken> pictures;
  const TRunReport report = ReportOf(
      [](TRunLog& log) {
        log.System(932);
        // Nothing in the report is checked for this event and the next; ReadLog only has to accept
        // them.
        log.WindowsVersionRestored();
        log.WindowsVersion("win95");
        log.Start(10);
        log.Program(11, "C:\\t\\ke-1.tmp", "\"C:\\t\\ke-1.tmp\" /SL4", "ansi");
        // Caption and text are logged twice, as ANSI bytes and as UTF-8. The single byte C4 ends
        // up in AnsiText and the pair C3 84 in Text.
        TLoggedBox prompt{10, "Setup", "Install \xc4?", "Setup", "Install \xc3\x84?", {"yes", "no"},
                          "yes", true};
        log.Box(prompt, TLoggedPicture{"box-1.raw", 300, 120, 0});
        // The quotes and the backslash have to survive the escaping in JSON. The last member says
        // that the button was not clicked, so the report has what was asked but no answer.
        TLoggedBox other{11, "", "\"quoted\"", "", "\"quoted\"", {"ok"}, "we\"ird\\", false};
        // A picture that failed has no name but an error code and still gets an entry, while a box
        // logged with nullopt gets none: three boxes, two pictures.
        log.Box(other, TLoggedPicture{"", 0, 0, 1400});
        log.Box(other, std::nullopt);
        // The largest 32-bit value, which a signed reading on either side would spoil.
        log.ProgramExit(4294967295u);
        // Of the two requests the report names the program behind this one, the first logged.
        log.Restart(12, 11, "C:\\t\\ke-1.tmp", true);
        log.Restart(13, 10, "C:\\in\\setup.exe", false);
        // A command line that is not known has to stay apart from one that is, so it comes back as
        // nullopt and not as an empty text.
        log.Survivor(14, "C:\\w\\child.exe", std::nullopt, true);
        log.Survivor(15, "C:\\w\\other.exe", std::string("other /x"), false);
        log.Exit(3, 50);
        log.Ended(1);
      },
      &pictures);
  EXPECT_EQ(report.SystemCodePage, 932u);
  ASSERT_EQ(report.Boxes.size(), 3u);
  const TRunBox& prompt = report.Boxes[0];
  EXPECT_EQ(prompt.Caption, "Setup");
  EXPECT_EQ(prompt.Text, "Install \xc3\x84?");
  EXPECT_EQ(prompt.AnsiText, "Install \xc4?");
  EXPECT_EQ(prompt.Buttons, (std::vector<std::string>{"yes", "no"}));
  EXPECT_EQ(prompt.Asked, "yes");
  EXPECT_EQ(prompt.Answer, std::optional<std::string>("yes"));
  // This box comes from process 10, the one given to Start; the other one comes from process 11,
  // the setup program.
  EXPECT_TRUE(prompt.FromInstaller);
  const TRunBox& other = report.Boxes[1];
  EXPECT_EQ(other.Text, "\"quoted\"");
  EXPECT_EQ(other.Asked, "we\"ird\\");
  EXPECT_EQ(other.Answer, std::nullopt);
  EXPECT_FALSE(other.FromInstaller);
  ASSERT_EQ(pictures.size(), 2u);
  // Box is an index into report.Boxes, counted from 0.
  EXPECT_EQ(pictures[0].Box, 0u);
  EXPECT_EQ(pictures[0].Raw, "box-1.raw");
  EXPECT_EQ(pictures[0].Width, 300u);
  EXPECT_EQ(pictures[0].Height, 120u);
  EXPECT_EQ(pictures[1].Box, 1u);
  EXPECT_EQ(pictures[1].Raw, "");
  EXPECT_EQ(pictures[1].Error, 1400);
  ASSERT_TRUE(report.SetupProgram);
  EXPECT_EQ(report.SetupProgram->Path, "C:\\t\\ke-1.tmp");
  EXPECT_EQ(report.SetupProgram->CommandLine, "\"C:\\t\\ke-1.tmp\" /SL4");
  EXPECT_EQ(report.SetupProgram->ExitCode, std::optional<uint32_t>(4294967295u));
  EXPECT_TRUE(report.RestartRequested);
  EXPECT_EQ(report.RestartRequestedBy, "C:\\t\\ke-1.tmp");
  ASSERT_EQ(report.Survivors.size(), 2u);
  EXPECT_EQ(report.Survivors[0].Path, "C:\\w\\child.exe");
  EXPECT_EQ(report.Survivors[0].CommandLine, std::nullopt);
  EXPECT_TRUE(report.Survivors[0].Ended);
  EXPECT_EQ(report.Survivors[1].CommandLine, std::optional<std::string>("other /x"));
  EXPECT_FALSE(report.Survivors[1].Ended);
  EXPECT_EQ(report.ExitCode, std::optional<uint32_t>(3));
  EXPECT_EQ(report.LeftRunning, 1u);
  EXPECT_EQ(report.Ended, "");
  EXPECT_EQ(report.Error, "");
}

TEST_F(KeshRunProtocol, RunsEndedEarlyOrNeverStartedAreReported) {
  for (const TLogEvent why : {LogEvents::Timeout, LogEvents::Unanswerable, LogEvents::Interrupted}) {
    SCOPED_TRACE(why.Name);
    const TRunReport report = ReportOf([why](TRunLog& log) {
      log.Start(10);
      log.Pending("Setup", "Still there", true);
      log.EndedEarly(why);
      // Needed even in a run cut short: without this event ReadLog takes it that keshrun itself
      // broke off.
      log.Ended(0);
    });
    EXPECT_EQ(report.Ended, why.Name);
    EXPECT_EQ(report.ExitCode, std::nullopt);
  }
  // A failure of CreateProcessW is the installer's and goes into the report, without an ended
  // event. The next test has another call fail, which is keshrun's own failure and is raised
  // instead.
  const TRunReport unstarted = ReportOf([](TRunLog& log) { log.Error("CreateProcessW", 2); });
  EXPECT_EQ(unstarted.Error, "the installer could not be started" + RunPlace() + " (Windows error 2)");
}

TEST_F(KeshRunProtocol, LogsKeshCannotTrustAreRefused) {
  // A valid first line, written by hand. Cases that begin with it get past the version check and
  // fail on the line after it.
  const std::string version = "{\"event\":\"protocol\",\"version\":" +
                              std::to_string(RunProtocolVersion) + "}\n";
  const std::string fix = ": run it with the keshrun.exe installed with this kesh";
  const struct {
    const char* Name;
    std::string Log;
    // The whole text and not a part of it, so changes to the wording in ReadLog have to be made
    // here as well.
    std::string Failure;
  } cases[] = {
      {"another version", "{\"event\":\"protocol\",\"version\":2}\n{\"event\":\"ended\",\"left_running\":0}\n",
       "keshrun.exe speaks version 2 of the run protocol, this kesh version " +
           std::to_string(RunProtocolVersion) + fix},
      {"no version", "{\"event\":\"system\",\"acp\":1252}\n{\"event\":\"ended\",\"left_running\":0}\n",
       "keshrun.exe named no protocol version" + fix},
      {"the helper's own failure", version + "{\"event\":\"error\",\"what\":\"SetInformationJobObject\",\"code\":5}\n",
       "keshrun.exe failed: SetInformationJobObject, Windows error 5"},
      {"no end", version + "{\"event\":\"start\",\"pid\":4}\n", "keshrun.exe ended before the run did"},
      {"no JSON", version + "{\"event\":\n", "keshrun.exe wrote a line that is no JSON: {\"event\":"},
      {"hex that is none",
       version + "{\"event\":\"restart\",\"pid\":1,\"by_pid\":2,\"by\":\"zz\",\"ended\":true}\n",
       "keshrun.exe logged a by that is no hex text"},
      {"a picture out of its folder",
       version + "{\"event\":\"box\",\"pid\":1,\"caption\":\"\",\"text\":\"\",\"caption_utf8\":\"\","
                 "\"text_utf8\":\"\",\"buttons\":[],\"answer\":\"ok\",\"clicked\":false,"
                 "\"picture\":\"../x\",\"width\":1,\"height\":1}\n",
       "keshrun.exe logged a picture name that is no file name of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FailureOfLog(c.Log), c.Failure);
  }
}

}  // namespace
