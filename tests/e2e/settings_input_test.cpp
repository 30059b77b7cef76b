// The real binary fed its settings as a script would: from a pipe, a here-document, a process
// substitution, repeated --set; and names that would act on the terminal shown escaped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/pty_screen.h"
#include "e2e/rule_runs.h"
#include "e2e/shared_runs.h"
#include "support/scratch_files.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

using Result = ProgramRun;

class SettingsInput : public ExampleImageFolder {
 protected:
  SettingsInput() : ExampleImageFolder("vx-settings-input") {}

  // Runs `script` with bash in `dir`, the binary as $VX; standard error is kept apart.
  Result bash(const std::string& script) const {
    test::writeFile(dir / ".run.sh", script);
    return runInFolder(dir, "bash .run.sh", "LC_ALL=C");
  }
  std::string minutes() const { return bash("$VX --show --json | jq -r .settings.minutes").out; }
};

struct Taken {
  const char* name;
  const char* script;
  const char* out;
};

class SettingsInputTaken : public SettingsInput, public ::testing::WithParamInterface<Taken> {};

TEST_P(SettingsInputTaken, ChangesTheImage) {
  const Result r = bash(GetParam().script);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(minutes(), "45\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SettingsInputTaken,
    testing::Values(
        Taken{"Pipe", "printf '{\"minutes\":45}' | $VX --apply - DTMF-ZEL.HEX",
              "minutes 30 -> 45\n"},
        Taken{"ProcessSubstitution", "$VX --apply <(echo '{\"minutes\": 45}') DTMF-ZEL.HEX",
              "minutes 30 -> 45\n"},
        Taken{"HereDocument", "$VX --apply - <<'END'\n{\n  \"minutes\": 45\n}\nEND\n",
              "minutes 30 -> 45\n"},
        // A pipe far larger than it holds at once is read to its end.
        Taken{"LongPipe",
              "{ printf '{\"minutes\": 45'; head -c 300000 /dev/zero | tr '\\0' ' '; printf '}'; }"
              " | $VX --apply -",
              "minutes 30 -> 45\n"},
        // The last value for a name is the one checked and saved.
        Taken{"InvalidSetThenValidSet", "$VX --set minutes=abc --set minutes=45",
              "minutes 30 -> 45\n"},
        Taken{"InvalidFileValueThenSet",
              "echo '{\"ch1.mode\": \"2\", \"minutes\": 45}' > s.json\n"
              "$VX --apply s.json --set ch1.mode=toggle",
              "ch1.mode timer -> toggle\nminutes 30 -> 45\n"}),
    [](const testing::TestParamInfo<Taken>& p) { return std::string(p.param.name); });

struct Refused {
  const char* name;
  const char* script;
  const char* err;
};

class SettingsInputRefused : public SettingsInput, public ::testing::WithParamInterface<Refused> {};

TEST_P(SettingsInputRefused, SaysWhyInItsOwnWordsAndLeavesTheImage) {
  const Result r = bash(GetParam().script);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(GetParam().err) + "DTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(fileText(dir / "DTMF-ZEL.HEX"), exampleImage());
  EXPECT_FALSE(fs::exists(dir / "actual.hex"));
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, SettingsInputRefused,
    testing::Values(
        Refused{"NulByte",
                "printf '{\"minutes\": 45}\\0{\"ch3.key\": \"1\", \"bogus\": [' > n.json\n"
                "$VX --apply n.json",
                "n.json: line 1, column 16: a NUL byte, which JSON text cannot hold\n"},
        Refused{"NulAfterTheByteOrderMark", "printf '\\357\\273\\277\\0{}' | $VX --apply -",
                "standard input: line 1, column 1: a NUL byte, which JSON text cannot hold\n"},
        Refused{"NumberTooLarge", "echo '{\"minutes\": 1e400}' | $VX --apply -",
                "standard input: line 1, column 13: the number 1e400 is too large\n"},
        Refused{"WholeNumberPastSixtyFourBits",
                "echo '{\"minutes\": 18446744073709551616}' | $VX --apply -",
                "standard input: line 1, column 2: minutes = 18446744073709551616: TIMER value "
                "must be between 1\u00F7109 minutes interval!\n"},
        Refused{"TimerOutOfItsPromptsRange",
                "echo '{\"minutes\": 110}' > t.json\n"
                "$VX --apply t.json",
                "t.json: line 1, column 2: minutes = 110: TIMER value must be between "
                "1\u00F7109 minutes interval!\n"},
        Refused{"Utf32", "printf '{\\0\\0\\0}\\0\\0\\0' > u.json\n$VX --apply u.json",
                "u.json: UTF-32 is not taken; save the file as UTF-8 or UTF-16\n"},
        Refused{"Device", "$VX --apply /dev/zero", "/dev/zero: a device, not a file or a pipe\n"},
        Refused{"NameThatLooksLikeAnOption", "$VX --apply -unit.json",
                "-unit.json: No such file or directory (a name that begins with - is given as "
                "./-unit.json)\n"}),
    [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST_F(SettingsInput, ShowOfANameWithATitleSequenceSendsNoControlToTheTerminal) {
  const Result r =
      bash("cp DTMF-ZEL.HEX $'\\e]0;pwned\\ax.hex'\n$VX --show $'\\e]0;pwned\\ax.hex'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Image:      \\x1B]0;pwned\\x07x.hex\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
}

TEST_F(SettingsInput, MissingImageNamesAreEscapedLineFeedsAndOverridesToo) {
  const Result r = bash("$VX --set minutes=45 $'a\\nb.hex'; $VX --show $'a\\xe2\\x80\\xaeb.hex'");
  EXPECT_EQ(r.err,
            "File a\\x0Ab.hex not found, program aborted!\n"
            "File a\\xE2\\x80\\xAEb.hex not found, program aborted!\n");
}

// Reading a terminal would wait for typing that may never come: refused at once, nothing waits.
TEST(SettingsInputTerminal, StandardInputThatIsATerminalIsRefusedWithoutWaiting) {
  PtyOptions options;
  options.args = {"--apply", "-"};
  options.captureStderr = true;
  PtyScreen pty(options);
  EXPECT_TRUE(exitedWith(pty.waitExit(), 1));
  EXPECT_EQ(pty.stderrText(),
            "standard input: a terminal, not a file or a pipe\nDTMF-ZEL.HEX is left as it was\n");
  EXPECT_EQ(fileText(pty.workDir() / "DTMF-ZEL.HEX"), exampleImage());
}

TEST_F(SettingsInput, ImageNameThatLooksLikeAnOptionGetsTheHintHowToGiveIt) {
  const Result r = bash("$VX --show -x.hex");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("; a name that begins with - goes after -- or as ./-x.hex)\n"),
            std::string::npos)
      << r.err;
  const Result after =
      bash("cp DTMF-ZEL.HEX ./-x.hex; $VX --show -- -x.hex && $VX --show ./-x.hex");
  EXPECT_EQ(after.status, 0) << after.err;
}

}  // namespace
}  // namespace vx::e2e
