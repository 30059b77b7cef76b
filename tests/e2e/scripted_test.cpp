// The real binary without a terminal: --set, --apply and --show --json from a shell, as a script
// or a production tool runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_screen.h"
#include "e2e/shared_runs.h"
#include "support/hex_fixture.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `command` through the shell in `dir` with the binary as $VX; standard error is kept.
Result shell(const fs::path& dir, const std::string& command) {
  const fs::path err = dir / ".stderr";
  const std::string line = "cd '" + dir.string() + "' && VX='" + VOSTRELIX_BINARY + "' LC_ALL=C " +
                           "ASAN_OPTIONS=detect_leaks=0 sh -c '" + command + "' 2>'" +
                           err.string() + "'";
  const ShellOutput run = runShellLine(line);
  Result r{run.status, run.out, fileText(err)};
  fs::remove(err);
  return r;
}

class Scripted : public ExampleImageFolder {
 protected:
  Scripted() : ExampleImageFolder("vx-scripted") {}
};

TEST_F(Scripted, ShowJsonOfTheExampleImageIsTheGoldenFileAndValidJson) {
  const Result r = shell(dir, "$VX --show --json > summary.json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string golden =
      fileText(fs::path(VOSTRELIX_SOURCE_DIR) / "tests/e2e/golden/example-summary.json");
  EXPECT_EQ(fileText(dir / "summary.json"), golden);
  // jq, a parser of its own, takes it and finds the fields where a script looks for them.
  const Result q = shell(dir,
                         "jq -e -r \".settings[\\\"ch5.reply\\\"], .records, "
                         ".[\\\"version-matches\\\"]\" summary.json");
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "*\n8\ntrue\n");
  EXPECT_EQ(shell(dir, "jq -r \"keys_unsorted | join(\\\",\\\")\" summary.json").out,
            "image,version,version-matches,settings,records,warnings\n");
}

TEST_F(Scripted, ShowJsonOfOneImageAppliedToAnotherReproducesEverySetting) {
  // Another image with every setting different, and a stale checksum on the way.
  test::writeFile(dir / "other.hex",
                  test::joinCrLf(test::goodImageLines("18320001000C0D00000607080900010203"
                                                      "01000C000A")));
  ASSERT_EQ(shell(dir, "$VX --show --json other.hex | jq -e \".warnings == []\"").status, 0);
  ASSERT_EQ(shell(dir, "$VX --show --json > a.json").status, 0);
  const Result applied = shell(dir, "$VX --apply a.json other.hex");
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.out.find("ch1.key 6 -> 1\n"), std::string::npos) << applied.out;

  const Result a = shell(dir, "jq -c .settings a.json");
  const Result b = shell(dir, "$VX --show --json other.hex | jq -c .settings");
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, "");
  // Every other line of the other image is kept.
  const std::string saved = fileText(dir / "other.hex");
  for (const std::string& line : test::goodImageLines())
    EXPECT_NE(saved.find(line + "\r\n"), std::string::npos) << line;
}

TEST_F(Scripted, ArgumentsThatDoNotGoTogetherExitTwoWithoutTouchingTheImage) {
  for (const char* args :
       {"--set ch1.key", "--set =3", "--json", "--force --set ch1.key=9", "--output x.hex",
        "--show --set ch1.key=9", "--backup --output x.hex --set ch1.key=9", "--set", "--help x",
        "--apply"}) {
    const Result r = shell(dir, std::string("$VX ") + args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("usage: vostrelix", 0), 0u) << r.err;
    EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
    EXPECT_FALSE(fs::exists(dir / "x.hex"));
  }
}

TEST_F(Scripted, SetFromAPipeWithoutATerminal) {
  const Result r = shell(dir, "$VX --set ch3.key=7 --set DEVICE-ID=1 </dev/null >out.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "DEVICE-ID: no such setting\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(fileText(dir / "out.txt"), "");
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
  const Result ok = shell(dir, "$VX --set ch3.key=7 --set device-id=1a </dev/null >out.txt");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(fileText(dir / "out.txt"), "device-id 47 -> 1A\nch3.key 3 -> 7\n");
  EXPECT_EQ(shell(dir, "$VX --show --json | jq -r .settings.\\\"ch3.key\\\"").out, "7\n");
}

TEST_F(Scripted, FileSizeLimitIsReportedAndTheImageStays) {
  // 512 bytes: less than the image, enough for the messages on standard error.
  const Result r = shell(dir, "ulimit -f 1; $VX --set ch3.key=7");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "DTMF-ZEL.HEX: File too large\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(fs::exists(dir / "actual.hex"));
}

// What a script meets: a directory, a file PowerShell wrote, a summary with a setting beside it,
// a name given twice, a control character in a value; each refusal names its file and cause.
TEST_F(Scripted, ApplyRefusalsNameTheFileAndTheCause) {
  struct Case {
    const char* command;
    const char* err;
  };
  // Windows PowerShell 5.1's "> unit.json": UTF-16 little-endian with its mark, CR LF.
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("{\r\n  \"ch3.key\": \"7\",\r\n  \"minutes\": 45\r\n}\r\n"))
    utf16 += std::string{ch, '\0'};
  test::writeFile(dir / "ps.json", utf16);
  test::writeFile(dir / "mixed.json", R"({"settings": {"minutes": 45}, "ch3.key": "7"})");
  test::writeFile(dir / "twice.json", "{\"ch3.key\": \"7\",\n \"ch3.key\": \"8\"}");
  const Case cases[] = {
      {"$VX --apply .", ".: Is a directory\nDTMF-ZEL.HEX is left as it was\n"},
      {"$VX --apply none.json",
       "none.json: No such file or directory\nDTMF-ZEL.HEX is left as it was\n"},
      {"$VX --apply mixed.json",
       "mixed.json: line 1, column 31: ch3.key: not a member of a --show --json summary (settings "
       "go in its \"settings\")\nDTMF-ZEL.HEX is left as it was\n"},
      {"$VX --apply twice.json",
       "twice.json: line 2, column 2: ch3.key is given twice, first at line 1, column 2\n"
       "DTMF-ZEL.HEX is left as it was\n"},
      {"$VX --set ch1.key=\"$(printf \"\\033[2J\")\"",
       "ch1.key = \\x1B[2J: \"\\x1B[2J\" is not one key of 0-9 A-D # *\n"
       "DTMF-ZEL.HEX is left as it was\n"},
      {"$VX --show \"$(printf \"\\033[2J\")x.hex\"",
       "File \\x1B[2Jx.hex not found, program aborted!\n"},
  };
  for (const Case& c : cases) {
    const Result r = shell(dir, c.command);
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
  }
  const Result ps = shell(dir, "$VX --apply ps.json");
  EXPECT_EQ(ps.status, 0) << ps.err;
  EXPECT_EQ(ps.out, "minutes 30 -> 45\nch3.key 3 -> 7\n");
}

// The values --show called clean but --apply refused: a stored key *, and a timer no channel
// uses holding a byte outside its prompt's range.
TEST_F(Scripted, ShowJsonOfStoredValuesThePromptsKeepAppliesToTheSameAndAnotherImage) {
  // Channels 1-4 in toggle mode with minutes FF, channel 5 in toggle mode with seconds 3D,
  // channel 1's key *.
  test::writeFile(dir / "kept.hex", test::joinCrLf(test::goodImageLines("18FF000000040700000B020304"
                                                                        "0D0E0F0000050B003D")));
  ASSERT_EQ(shell(dir, "$VX --show --json kept.hex > kept.json").status, 0);
  ASSERT_EQ(shell(dir,
                  "jq -e \".warnings == [] and .settings.\\\"ch1.key\\\" == \\\"*\\\" and "
                  ".settings.minutes == 255 and .settings.seconds == 61\" kept.json")
                .status,
            0)
      << fileText(dir / "kept.json");
  const std::string before = fileText(dir / "kept.hex");
  const Result same = shell(dir, "$VX --apply kept.json kept.hex");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "no setting changed: kept.hex is left as it was\n");
  EXPECT_EQ(fileText(dir / "kept.hex"), before);

  const Result other = shell(dir, "$VX --apply kept.json");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(shell(dir, "$VX --show --json | jq -c .settings").out,
            shell(dir, "jq -c .settings kept.json").out);
}

// An image whose name is not ASCII, in the real terminal: the status line keeps its row.
TEST_F(Scripted, InteractiveEditorShowsANameThatIsNotAsciiInTheCodePage) {
  PtyOptions o;
  o.args = {"\u00E9t\u00E9 \u010D.hex"};
  o.withImage = false;
  // The image is in place before the editor starts: the shell copies it in, then becomes the
  // editor ($0 the example, $1 the editor, $2 the name).
  o.launcher = {"/bin/sh", "-c", "cp \"$0\" \"$2\" && exec \"$1\" \"$2\"",
                (fs::path(VOSTRELIX_SOURCE_DIR) / "examples" / "DTMF-ZEL.HEX").string()};
  PtyScreen pty(o);
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  pty.send("0\r");
  for (int i = 0; i < 17; ++i) pty.send("\r");
  ASSERT_TRUE(exitedWith(pty.waitExit(), 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(20, "Updating \u00E9t\u00E9 ?.hex file... done!  Now program", 2))
      << pty.screenText();
  EXPECT_NE(fileText(pty.workDir() / "\u00E9t\u00E9 \u010D.hex"), exampleImage());
}

// The interactive editor on an image elsewhere: its name on the screen, saved in its place.
TEST_F(Scripted, InteractiveEditorOnAnImageAtAnotherPath) {
  // A short absolute path, so that the save's lines fit the rows they have.
  const fs::path units = "/tmp/vx-" + std::to_string(::getpid());
  fs::create_directories(units);
  test::writeFile(units / "unit.hex", exampleImage());
  PtyOptions o;
  o.args = {"--backup", (units / "unit.hex").string()};
  o.withImage = false;
  PtyScreen pty(o);
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  pty.send("0\r");
  for (int i = 0; i < 17; ++i) pty.send("\r");
  ASSERT_TRUE(pty.waitForText(21, "done!", 0)) << pty.screenText();
  EXPECT_TRUE(pty.showsAt(20, "Updating " + (units / "unit.hex").string() + " file...", 2))
      << pty.screenText();
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_EQ(fileText(units / "unit.hex~"), exampleImage());
  EXPECT_NE(fileText(units / "unit.hex"), exampleImage());
  EXPECT_FALSE(fs::exists(units / "actual.hex"));
  EXPECT_FALSE(fs::exists(pty.workDir() / "actual.hex"));
  EXPECT_EQ(shell(units, "$VX --show --json unit.hex | jq -r .settings.\\\"ch1.mode\\\"").out,
            "toggle\n");
  fs::remove_all(units);
}

// ---- several saves at once, and what a run says against what the file holds -----------------

// The settings of `image` as --show --json gives them, each as text.
std::map<std::string, std::string> settingsOf(const fs::path& dir, const std::string& image) {
  const Result shown = shell(dir, "$VX --show --json " + image);
  std::map<std::string, std::string> settings;
  const nlohmann::json json = nlohmann::json::parse(shown.out, nullptr, false);
  if (json.is_discarded() || !json.contains("settings")) return settings;
  for (const auto& [name, value] : json["settings"].items())
    settings[name] =
        value.is_string() ? value.get<std::string>() : std::to_string(value.get<int>());
  return settings;
}

// Eight settings that any values of the others allow, and a value for each round that differs
// from the round before.
std::pair<std::string, std::string> settingFor(int run, int round) {
  static const char* const names[] = {"minutes",   "seconds",   "ch1.reply", "ch2.reply",
                                      "ch3.reply", "ch4.reply", "ch5.reply", "device-id"};
  const std::string digit(1, static_cast<char>('0' + round % 10));
  switch (run) {
    case 0:
      return {names[run], std::to_string(1 + round % 100)};
    case 1:
      return {names[run], std::to_string(1 + round % 60)};
    case 7:
      return {names[run], digit + digit};
    default:
      return {names[run], digit};
  }
}

class ConcurrentSaves : public Scripted, public ::testing::WithParamInterface<int> {};

// Every run that says it saved has its change in the final image, every run that says nothing
// was written has none, and no run calls an image that exists missing.
TEST_P(ConcurrentSaves, EveryReportMatchesTheFinalImage) {
  const int runs = GetParam();
  const int rounds = runs == 2 ? 40 : 12;
  int saved = 0, refused = 0;
  for (int round = 1; round <= rounds; ++round) {
    const auto before = settingsOf(dir, "DTMF-ZEL.HEX");
    std::string command;
    for (int run = 0; run < runs; ++run) {
      const auto [name, value] = settingFor(run, round);
      const std::string n = std::to_string(run);
      command += "($VX --set " + name + "=" + value + " >out" + n + " 2>err" + n + "; echo $? >st" +
                 n + ") & ";
    }
    ASSERT_EQ(shell(dir, command + "wait").status, 0);
    const auto after = settingsOf(dir, "DTMF-ZEL.HEX");
    ASSERT_FALSE(after.empty()) << "round " << round << ": the image cannot be read";
    for (int run = 0; run < runs; ++run) {
      const auto [name, value] = settingFor(run, round);
      const std::string n = std::to_string(run);
      const std::string status = fileText(dir / ("st" + n));
      const std::string out = fileText(dir / ("out" + n));
      const std::string err = fileText(dir / ("err" + n));
      const std::string where = "round " + std::to_string(round) + ", run " + n + ": " + err;
      EXPECT_EQ(err.find("No such file or directory"), std::string::npos) << where;
      if (status == "0\n") {
        ++saved;
        EXPECT_EQ(out, name + " " + before.at(name) + " -> " + value + "\n") << where;
        EXPECT_EQ(after.at(name), value) << where;
      } else {
        ++refused;
        EXPECT_EQ(status, "1\n") << where;
        EXPECT_EQ(out, "") << where;
        EXPECT_EQ(after.at(name), before.at(name)) << where;
      }
    }
    EXPECT_FALSE(fs::exists(dir / "actual.hex")) << "round " << round;
  }
  std::printf("[   INFO   ] %d runs at once, %d rounds: %d saved, %d refused\n", runs, rounds,
              saved, refused);
  EXPECT_GT(saved, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, ConcurrentSaves, ::testing::Values(2, 8),
                         [](const auto& p) { return std::to_string(p.param) + "AtOnce"; });

TEST_F(Scripted, ASaveThatWaitsTooLongSaysAnotherIsUnderWayAndWritesNothing) {
  // flock(1) holds the lock a save takes, on the directory, for longer than a save waits.
  const Result r = shell(dir, "flock . sleep 5 & sleep 0.5; $VX --set minutes=44; echo $?; wait");
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err, "another save of DTMF-ZEL.HEX is under way\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
}

struct AfterRename {
  const char* name;
  const char* options;
  const char* inject;  // strace's -e inject= argument
  const char* saved;   // the file that holds the new image
  const char* message;
  const char* kept = "";  // the name that holds the previous image after a failed backup step
};

class FailureAfterTheRename : public Scripted, public ::testing::WithParamInterface<AfterRename> {};

// Once the new image has taken the old one's place, the run says so, with the exit status that
// tells a script the file is new.
TEST_P(FailureAfterTheRename, SaysSavedAndExitsThree) {
  ASSERT_EQ(shell(dir, "strace -V").status, 0)
      << "strace is missing: scripts/test.sh installs it (Debian package strace)";
  const AfterRename& c = GetParam();
  test::writeFile(dir / "DTMF-ZEL.HEX~", "older backup");
  const Result r = shell(dir, std::string("strace -qq -o /dev/null -e inject=") + c.inject +
                                  " $VX --set minutes=44 " + c.options);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "minutes 30 -> 44\n");
  EXPECT_EQ(r.err, std::string(c.message) + "\n");
  EXPECT_EQ(settingsOf(dir, c.saved)["minutes"], "44");
  // The old backup goes only once the old image has taken its place.
  const bool backupMoved = std::string(c.name) == "BackupDirectoryFlush";
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX~"), backupMoved ? exampleImage() : "older backup");
  if (*c.kept != '\0') {
    // The image as it was before the run, which --backup was asked to keep.
    EXPECT_EQ(fileText(dir / c.kept), exampleImage());
  } else {
    EXPECT_FALSE(fs::exists(dir / "actual.hex~"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureAfterTheRename,
    ::testing::Values(
        AfterRename{"DirectoryFlush", "", "fsync:error=EIO:when=2", "DTMF-ZEL.HEX",
                    "DTMF-ZEL.HEX is saved, but its directory could not be flushed to the disk: "
                    "Input/output error"},
        AfterRename{"BackupDirectoryFlush", "--backup", "fsync:error=EIO:when=2", "DTMF-ZEL.HEX",
                    "DTMF-ZEL.HEX is saved, but its directory could not be flushed to the disk: "
                    "Input/output error"},
        AfterRename{"OldBackupReplaced", "--backup", "/^rename:error=EIO:when=2", "DTMF-ZEL.HEX",
                    "DTMF-ZEL.HEX is saved, but DTMF-ZEL.HEX~: Input/output error; the previous "
                    "image is kept as actual.hex~, the older DTMF-ZEL.HEX~ is unchanged",
                    "actual.hex~"},
        AfterRename{"OutputTemporaryNameRemoved", "--output new.hex", "unlinkat:error=EIO:when=2",
                    "new.hex",
                    "new.hex is saved, but actual.hex could not be removed: Input/output error"},
        AfterRename{"OutputDirectoryFlush", "--output new.hex", "fsync:error=EIO:when=2", "new.hex",
                    "new.hex is saved, but its directory could not be flushed to the disk: "
                    "Input/output error"},
        AfterRename{"ForcedOutputDirectoryFlush", "--output new.hex --force",
                    "fsync:error=EIO:when=2", "new.hex",
                    "new.hex is saved, but its directory could not be flushed to the disk: "
                    "Input/output error"}),
    [](const auto& p) { return std::string(p.param.name); });

struct HeldSignal {
  const char* name;
  int status;
};

class SignalDuringTheSave : public Scripted, public ::testing::WithParamInterface<HeldSignal> {};

// A signal that arrives while the image is replaced waits: the run says what it saved, then ends
// by the signal.
TEST_P(SignalDuringTheSave, TheRunReportsTheSaveThenEndsByTheSignal) {
  ASSERT_EQ(shell(dir, "strace -V").status, 0)
      << "strace is missing: scripts/test.sh installs it (Debian package strace)";
  const Result r = shell(dir, std::string("strace -qq -o /dev/null -e inject=/^rename:signal=") +
                                  GetParam().name + " $VX --set minutes=44; echo status $?");
  EXPECT_EQ(r.out, "minutes 30 -> 44\nstatus " + std::to_string(GetParam().status) + "\n");
  EXPECT_EQ(settingsOf(dir, "DTMF-ZEL.HEX")["minutes"], "44");
  EXPECT_FALSE(fs::exists(dir / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTheSave,
                         ::testing::Values(HeldSignal{"TERM", 143}, HeldSignal{"INT", 130},
                                           HeldSignal{"HUP", 129}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Scripted, BackupOfAnImageNamedActualHexTildeLosesNothing) {
  fs::rename(dir / "DTMF-ZEL.HEX", dir / "actual.hex~");
  const Result r = shell(dir, "$VX --backup --set minutes=44 actual.hex~");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fileText(dir / "actual.hex~~"), exampleImage());
  EXPECT_EQ(settingsOf(dir, "actual.hex~")["minutes"], "44");
  // Beside another image, a user's actual.hex~ stays.
  test::writeFile(dir / "img.hex", exampleImage());
  test::writeFile(dir / "actual.hex~", "the user's own file");
  const Result beside = shell(dir, "$VX --backup --set minutes=45 img.hex");
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(fileText(dir / "actual.hex~"), "the user's own file");
  EXPECT_EQ(fileText(dir / "img.hex~"), exampleImage());
}

TEST_F(Scripted, MessagesNameTheFileThatIsInTheWay) {
  fs::create_directory(dir / "DTMF-ZEL.HEX~");
  const Result backup = shell(dir, "$VX --backup --set minutes=44");
  EXPECT_EQ(backup.status, 1);
  EXPECT_EQ(backup.err, "DTMF-ZEL.HEX~: Is a directory\nDTMF-ZEL.HEX is left as it was\n");
  fs::create_directory(dir / "actual.hex");
  const Result temporary = shell(dir, "$VX --set minutes=44");
  EXPECT_EQ(temporary.status, 1);
  EXPECT_EQ(temporary.err, "actual.hex: Is a directory\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
}

// ---- the editor's image changed while it shows the prompts -----------------------------------

struct MeanwhileCase {
  const char* name;
  const char* command;  // run in the editor's directory while it waits at the first prompt
};

class ChangedWhileEditing : public ::testing::TestWithParam<MeanwhileCase> {};

TEST_P(ChangedWhileEditing, TheSaveIsRefusedAndTheNewerImageStays) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  const Result meanwhile = shell(pty.workDir(), GetParam().command);
  ASSERT_EQ(meanwhile.status, 0) << meanwhile.err;
  const std::string newer = fileText(pty.workDir() / "DTMF-ZEL.HEX");
  ASSERT_NE(newer, exampleImage());
  for (int i = 0; i < 18; ++i) pty.send("\r");
  ASSERT_TRUE(pty.waitForText(
      21, "DTMF-ZEL.HEX was changed by another program since it was read: not saved", 1))
      << pty.screenText();
  ASSERT_TRUE(pty.waitForText(22, "Hit any key to return to system", 1)) << pty.screenText();
  pty.send(" ");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), newer);
  EXPECT_FALSE(fs::exists(pty.workDir() / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(
    Meanwhile, ChangedWhileEditing,
    ::testing::Values(MeanwhileCase{"SetByAScriptedRun", "$VX --set ch1.key=9 >/dev/null"},
                      MeanwhileCase{"TruncatedInPlace", "truncate -s 302 DTMF-ZEL.HEX"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(EditorSaveLock, AnotherSaveUnderWayStopsTheSaveAndTheImageStays) {
  PtyScreen pty;
  ASSERT_TRUE(pty.waitForText(3, "CH#1 mode", 1)) << pty.screenText();
  // flock(1) holds the lock a save takes, on the directory, longer than a save waits.
  std::FILE* holder =
      popen(("cd '" + pty.workDir().string() + "' && exec flock . sleep 6").c_str(), "r");
  ASSERT_NE(holder, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pty.send("0\r");
  for (int i = 0; i < 17; ++i) pty.send("\r");
  ASSERT_TRUE(pty.waitForText(21, "another save of DTMF-ZEL.HEX is under way", 1))
      << pty.screenText();
  pty.send(" ");
  EXPECT_TRUE(exitedWith(pty.waitExit(), 0));
  pclose(holder);
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(fs::exists(pty.workDir() / "actual.hex"));
}

}  // namespace
}  // namespace vx::e2e
