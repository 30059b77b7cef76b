// The real binary without a terminal: --set, --apply and --show --json from a shell, as a script
// or a production tool runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "e2e/pty_screen.h"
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
  Result r;
  std::FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = fileText(err);
  fs::remove(err);
  return r;
}

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("vx-scripted-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::writeFile(dir / "DTMF-ZEL.HEX", exampleImage());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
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
  PtyScreen pty(o);
  test::writeFile(pty.workDir() / "\u00E9t\u00E9 \u010D.hex", exampleImage());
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

}  // namespace
}  // namespace vx::e2e
