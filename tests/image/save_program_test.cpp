// The program's own save (--set) under faults only a whole process shows: a failed look at a
// name at any point, and locks that the file system cannot take, with many runs at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_test_support.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::exists;
using test::kImage;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::writeFile;

const std::string kProgram = VOSTRELIX_BINARY;

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> all;
  for (const auto& entry : fs::directory_iterator(directory)) all.insert(entry.path().filename());
  return all;
}

class SaveProgram : public test::ScratchDirectory {
 protected:
  void SetUp() override {
    test::ScratchDirectory::SetUp();
    ASSERT_TRUE(test::haveProgram("strace")) << "Debian package strace is needed";
    old = test::fixtureImage();
    ASSERT_EQ(::mkdir("work", 0755), 0);
    work = dir() + "/work";
  }

  // The work directory holding only `files`.
  void reset(const std::map<std::string, std::string>& files) {
    for (const std::string& name : namesIn(work)) fs::remove_all(work + "/" + name);
    for (const auto& [name, bytes] : files) writeFile(work + "/" + name, bytes);
  }

  // The program run in the work directory under strace with `inject` (none when empty).
  ProcessResult run(const std::string& inject, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"strace", "-qq", "-o", "/dev/null"};
    if (!inject.empty()) argv.insert(argv.end(), {"-e", "inject=" + inject});
    argv.push_back(kProgram);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, {work, {}});
  }

  std::string old;
  std::string work;
};

struct LookCase {
  const char* name;
  const char* image;
  std::vector<std::string> arguments;
};

void PrintTo(const LookCase& c, std::ostream* out) {
  *out << c.name;
}

class LookFailedInTheProgram : public SaveProgram,
                               public ::testing::WithParamInterface<LookCase> {};

// Each stat of the run failed in turn: the run ends as it would without the fault, or it fails
// with the image as it was; the image is never removed, never half new, and nothing is left.
TEST_P(LookFailedInTheProgram, NeverCostsTheImage) {
  const LookCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back(c.image);
  const std::map<std::string, std::string> start{{c.image, old}, {"DTMF-ZEL.HEX~", "older"}};
  reset(start);
  const ProcessResult unfaulted = run("", arguments);
  ASSERT_TRUE(unfaulted.exited);
  const std::string unfaultedImage = readFile(work + "/" + c.image);
  const std::set<std::string> unfaultedNames = namesIn(work);
  for (int when = 1; when <= 40; ++when) {
    reset(start);
    const ProcessResult r = run("newfstatat:error=EIO:when=" + std::to_string(when), arguments);
    const std::string at = "stat " + std::to_string(when);
    ASSERT_TRUE(r.exited) << at << ": ended by signal " << r.signal;
    ASSERT_TRUE(exists(work + "/" + c.image)) << at;
    if (r.exitCode == unfaulted.exitCode && r.out == unfaulted.out) {
      EXPECT_EQ(readFile(work + "/" + c.image), unfaultedImage) << at;
      EXPECT_EQ(namesIn(work), unfaultedNames) << at;
    } else {
      EXPECT_NE(r.exitCode, 0) << at;
      EXPECT_EQ(readFile(work + "/" + c.image), old) << at;
      EXPECT_EQ(readFile(work + "/DTMF-ZEL.HEX~"), "older") << at;
      EXPECT_EQ(namesIn(work).size(), start.size()) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LookFailedInTheProgram,
    ::testing::Values(LookCase{"Set", kImage, {"--set", "minutes=45"}},
                      LookCase{"SetKeepingABackup", kImage, {"--set", "minutes=45", "--backup"}},
                      LookCase{
                          "SetOnAnImageNamedActualHex", "actual.hex", {"--set", "minutes=45"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct SwitchCase {
  const char* name;
  const char* image;     // as the run names it
  const char* link;      // made first, leading into d1
  const char* switchTo;  // what it leads to while the run waits
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkSwitchedWhileWaiting : public SaveProgram,
                                 public ::testing::WithParamInterface<SwitchCase> {};

// Another save holds d1's lock; the run waits for it, and meanwhile the link is pointed at d2.
// The run refuses, and neither unit's image changes.
TEST_P(LinkSwitchedWhileWaiting, RefusesAndWritesNeitherUnit) {
  const SwitchCase& c = GetParam();
  std::string other = old;
  other[3] = other[3] == '0' ? '1' : '0';
  reset({});
  ASSERT_EQ(::mkdir((work + "/d1").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((work + "/d2").c_str(), 0755), 0);
  writeFile(work + "/d1/a.hex", old);
  writeFile(work + "/d2/a.hex", other);
  const std::string command = std::string("ln -s ") + c.link + " && (flock d1 sleep 0.6 &) && " +
                              "sleep 0.1 && ('" + kProgram + "' --set minutes=45 " + c.image +
                              " >out 2>err; echo $? >st) & sleep 0.3; ln -sfn " + c.switchTo +
                              "; wait";
  ASSERT_EQ(runProcess({"sh", "-c", command}, {work, {}}).exitCode, 0);
  EXPECT_EQ(readFile(work + "/st"), "1\n");
  EXPECT_EQ(readFile(work + "/out"), "");
  EXPECT_EQ(readFile(work + "/err"),
            std::string(c.image) + " now names another file than the one locked for the save: " +
                "not saved\n" + c.image + " is left as it was\n");
  EXPECT_EQ(readFile(work + "/d1/a.hex"), old);
  EXPECT_EQ(readFile(work + "/d2/a.hex"), other);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkSwitchedWhileWaiting,
    ::testing::Values(SwitchCase{"DirectoryLink", "cur/a.hex", "d1 cur", "d2 cur"},
                      SwitchCase{"FileLink", "img.hex", "d1/a.hex img.hex", "d2/a.hex img.hex"}),
    [](const auto& p) { return std::string(p.param.name); });

struct KilledRun {
  const char* name;
  const char* inject;  // where the first run is killed
  std::vector<std::string> first;
  std::string leftover;  // what it leaves behind
  std::vector<std::string> next;
  std::set<std::string> after;  // the names once the next run is done
};

void PrintTo(const KilledRun& c, std::ostream* out) {
  *out << c.name;
}

class LeftByAKilledRun : public SaveProgram, public ::testing::WithParamInterface<KilledRun> {};

TEST_P(LeftByAKilledRun, IsRemovedByTheNextRun) {
  const KilledRun& c = GetParam();
  reset({{kImage, old}});
  run(c.inject, c.first);
  ASSERT_TRUE(exists(work + "/" + c.leftover)) << "the first run was not killed where meant";
  const ProcessResult next = run("", c.next);
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(namesIn(work), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Kills, LeftByAKilledRun,
    ::testing::Values(KilledRun{"KeepingABackupBeforeItsRename",
                                "/^rename:signal=KILL:when=1",
                                {"--set", "minutes=45", "--backup", kImage},
                                "actual.hex~",
                                {"--set", "minutes=46", kImage},
                                {kImage}},
                      KilledRun{"WritingAnOutputBeforeItsLastRemoval",
                                "unlinkat:signal=KILL:when=2",
                                {"--set", "minutes=45", "--output", "unit.hex", kImage},
                                "unit.hex",
                                {"--set", "minutes=46", "--output", "unit.hex", "--force", kImage},
                                {kImage, "unit.hex"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct LostReport {
  const char* name;
  const char* arguments;
  const char* redirect;
  const char* status;      // as the shell reports it
  bool changed;            // whether the image holds the new minutes afterwards
  const char* input = "";  // what the shell pipes into the run
};

void PrintTo(const LostReport& c, std::ostream* out) {
  *out << c.name;
}

class ReportThatCannotBeWritten : public SaveProgram,
                                  public ::testing::WithParamInterface<LostReport> {};

// A report that never reaches its reader ends the run with a failure status: 3 once the image is
// saved, as for any failure after the replacement; 1 when nothing was written.
TEST_P(ReportThatCannotBeWritten, EndsWithAFailureStatus) {
  const LostReport& c = GetParam();
  reset({{kImage, old}});
  const ProcessResult r = runProcess(
      {"sh", "-c",
       std::string(c.input) + "'" + kProgram + "' " + c.arguments + " " + c.redirect + "; echo $?"},
      {work, {}});
  EXPECT_EQ(r.out, c.status);
  EXPECT_EQ(readFile(work + "/" + kImage) != old, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportThatCannotBeWritten,
    ::testing::Values(
        LostReport{"SavedButTheChangesAreLost", "--set minutes=45", ">/dev/full", "3\n", true},
        LostReport{"NothingChangedAndThatIsLost", "--set minutes=5", ">/dev/full", "1\n", false},
        LostReport{"SavedWithNothingForStandardError", "--set minutes=45", "2>/dev/full >/dev/null",
                   "0\n", true},
        LostReport{"ShowWhoseSummaryIsLost", "--show", ">/dev/full", "1\n", false},
        LostReport{"JsonSummaryLost", "--show --json", ">/dev/full", "1\n", false},
        LostReport{"HelpLost", "--help", ">/dev/full", "1\n", false},
        LostReport{"VersionLost", "--version", ">/dev/full", "1\n", false},
        // The minutes are the fifth prompt of the example image; every other answer keeps.
        LostReport{"LineModeSavedButItsLinesAreLost", "--plain", ">/dev/full", "3\n", true,
                   "printf '\\n\\n\\n\\n45\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n' | "},
        LostReport{"LineModeAbortWhoseLinesAreLost", "--plain", ">/dev/full", "1\n", false,
                   "echo q | "}),
    [](const auto& p) { return std::string(p.param.name); });

struct UnreadableCase {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  const char* runAs;  // what the program runs under: user 65534, or strace failing the image's open
  const char* arguments;
  const char* err;  // what the run says, strace's own notes left out
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
  *out << c.name;
}

class ImageThatCannotBeUsed : public SaveProgram,
                              public ::testing::WithParamInterface<UnreadableCase> {};

const char* const kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
const char* const kOpenFails = "strace -qq -o /dev/null -P DTMF-ZEL.HEX -e inject=openat:error=EIO";

// An image that is there but cannot be read is not called missing: the run gives the system's
// reason. One that could be read but not replaced as it is names only what would be lost.
TEST_P(ImageThatCannotBeUsed, SaysWhyAndLeavesItAlone) {
  const UnreadableCase& c = GetParam();
  if (std::string(c.runAs) == kAsNobody && runProcess({"setpriv", "--reuid=65534", "--regid=65534",
                                                       "--clear-groups", "test", "-x", kProgram})
                                                   .exitCode != 0)
    GTEST_SKIP() << "cannot run the program as user 65534 here";
  reset({{kImage, old}});
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
  const std::string image = work + "/" + kImage;
  ASSERT_EQ(::chown(image.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(::chmod(image.c_str(), c.mode), 0);
  const ProcessResult r = runProcess(
      {"sh", "-c", std::string(c.runAs) + " '" + kProgram + "' " + c.arguments + " 2>err; echo $?"},
      {work, {}});
  EXPECT_EQ(r.out, "1\n");
  std::string err;
  std::istringstream lines(readFile(work + "/err"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("strace: ", 0) != 0) err += line + "\n";
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(readFile(image), old);
  EXPECT_EQ(namesIn(work), (std::set<std::string>{kImage, "err"}));
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageThatCannotBeUsed,
    ::testing::Values(
        UnreadableCase{"SetWithoutReadPermission", 0, 0, 0600, kAsNobody, "--set minutes=45",
                       "DTMF-ZEL.HEX: Permission denied\n"},
        UnreadableCase{"ShowWithoutReadPermission", 0, 0, 0600, kAsNobody, "--show",
                       "DTMF-ZEL.HEX: Permission denied\n"},
        UnreadableCase{"SetWhenTheOpenFails", 0, 0, 0644, kOpenFails, "--set minutes=45",
                       "DTMF-ZEL.HEX: Input/output error\n"},
        UnreadableCase{"ShowWhenTheOpenFails", 0, 0, 0644, kOpenFails, "--show",
                       "DTMF-ZEL.HEX: Input/output error\n"},
        UnreadableCase{"OwnImageInAGroupNotTheirs", 65534, 0, 0644, kAsNobody, "--set minutes=45",
                       "DTMF-ZEL.HEX: The image's group (root) cannot be kept: not saved\n"
                       "DTMF-ZEL.HEX is left as it was\n"},
        UnreadableCase{"SomeoneElsesImageOpenToAll", 0, 0, 0666, kAsNobody, "--set minutes=45",
                       "DTMF-ZEL.HEX: The image's owner (root) and group (root) cannot be kept: "
                       "not saved\nDTMF-ZEL.HEX is left as it was\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SaveProgram, AMissingImageIsStillNotFound) {
  reset({});
  const ProcessResult r =
      runProcess({"sh", "-c", "'" + kProgram + "' --set minutes=45 2>err; echo $?"}, {work, {}});
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(readFile(work + "/err"), "File DTMF-ZEL.HEX not found, program aborted!\n");
}

// An image of 32 MiB: its save takes long enough (some 80 ms) for another program to come
// between its steps.
std::string largeImage(int variant) {
  std::string bulk;
  for (int i = 0; i < 1600000; ++i)
    bulk += test::hexLine((i * 16) & 0x3FFF, 0, {i & 255, variant, 0x00, 0x30}) + "\r\n";
  return bulk + test::fixtureImage();
}

// Another program rewrites the image in place with other firmware while the save runs, at many
// moments. The image is never a splice: it is the other firmware, or one of the two with exactly
// this save's change; a save that says it saved left its change in the file it read.
TEST_F(SaveProgram, ARewriteInPlaceDuringTheSaveIsNeverSpliced) {
  const std::string ours = largeImage(0x28);
  const std::string theirs = largeImage(0x29);
  std::map<std::string, std::string> changed;  // what the save makes of each
  for (const std::string* image : {&ours, &theirs}) {
    reset({{kImage, *image}});
    ASSERT_EQ(run("", {"--set", "minutes=45", kImage}).exitCode, 0);
    changed[*image] = readFile(work + "/" + kImage);
  }
  writeFile(dir() + "/theirs", theirs);
  int refused = 0;
  for (int round = 0; round < 10; ++round) {
    reset({{kImage, ours}});
    // From the load to the rename, in steps of 5 ms.
    char delay[16];
    std::snprintf(delay, sizeof delay, "%.3f", 0.03 + 0.005 * round);
    const std::string command =
        "'" + kProgram + "' --set minutes=45 " + kImage + " >/dev/null 2>&1 & save=$!; sleep " +
        std::string(delay) + "; cat '" + dir() + "/theirs' 1<> " + kImage + "; wait $save; echo $?";
    const ProcessResult r = runProcess({"sh", "-c", command}, {work, {}});
    const std::string image = readFile(work + "/" + kImage);
    const std::string where = "round " + std::to_string(round) + ", exit " + r.out;
    EXPECT_TRUE(image == theirs || image == changed[ours] || image == changed[theirs]) << where;
    if (r.out != "0\n") {
      ++refused;
      EXPECT_EQ(r.out, "1\n") << where;
      EXPECT_EQ(image, theirs) << where;
    }
    EXPECT_FALSE(exists(work + "/actual.hex")) << where;
  }
  std::printf("[   INFO   ] %d of 10 saves refused\n", refused);
}

struct LockCase {
  const char* name;
  const char* error;    // what every flock of every run fails with
  const char* refusal;  // what a run that may not save says; "" when the runs save
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.name;
}

class LockFailingEverywhere : public SaveProgram, public ::testing::WithParamInterface<LockCase> {};

// Eight runs at once, each setting the minutes to a value of its own, for several rounds. The
// saved runs' reports form one chain from the image's own value to the final one (no save lost
// or spliced), and the image is exactly the one that value gives.
TEST_P(LockFailingEverywhere, EightRunsAtOnceEachReportTrue) {
  const LockCase& c = GetParam();
  constexpr int kRuns = 8;
  // The image each value gives, made one run at a time.
  std::map<std::string, std::string> imageFor;
  std::string first;  // the image's own value, as a report gives it
  for (int v = 31; v < 31 + kRuns; ++v) {
    reset({{kImage, old}});
    const ProcessResult r = run("", {"--set", "minutes=" + std::to_string(v), kImage});
    ASSERT_EQ(r.exitCode, 0);
    first = r.out.substr(0, r.out.find(" -> "));
    imageFor[std::to_string(v)] = readFile(work + "/" + kImage);
  }
  ASSERT_TRUE(first.starts_with("minutes ")) << first;
  first.erase(0, std::string("minutes ").size());
  int saved = 0;
  for (int round = 1; round <= 6; ++round) {
    reset({{kImage, old}});
    std::string command;
    for (int n = 0; n < kRuns; ++n) {
      const std::string i = std::to_string(n);
      command += "(strace -qq -o /dev/null -e inject=flock:error=" + std::string(c.error) + " '" +
                 kProgram + "' --set minutes=" + std::to_string(31 + n) + " " + kImage + " >out" +
                 i + " 2>err" + i + "; echo $? >st" + i + ") & ";
    }
    ASSERT_EQ(runProcess({"sh", "-c", command + "wait"}, {work, {}}).exitCode, 0);
    std::map<std::string, std::string> chain;  // from -> to, of the runs that saved
    for (int n = 0; n < kRuns; ++n) {
      const std::string i = std::to_string(n);
      const std::string where = "round " + std::to_string(round) + ", run " + i;
      const std::string value = std::to_string(31 + n);
      const std::string status = readFile(work + "/st" + i);
      const std::string out = readFile(work + "/out" + i);
      const std::string err = readFile(work + "/err" + i);
      if (*c.refusal != '\0') {
        EXPECT_EQ(status, "1\n") << where;
        EXPECT_EQ(err, std::string(c.refusal) + "\nDTMF-ZEL.HEX is left as it was\n") << where;
        continue;
      }
      if (status != "0\n") {
        EXPECT_EQ(err,
                  "another save of DTMF-ZEL.HEX is under way\nDTMF-ZEL.HEX is left as it "
                  "was\n")
            << where;
        continue;
      }
      ++saved;
      const std::string prefix = "minutes ";
      const std::size_t arrow = out.find(" -> ");
      ASSERT_TRUE(out.starts_with(prefix) && arrow != std::string::npos) << where << ": " << out;
      EXPECT_EQ(out.substr(arrow), " -> " + value + "\n") << where;
      const std::string from = out.substr(prefix.size(), arrow - prefix.size());
      EXPECT_TRUE(chain.emplace(from, value).second) << where << ": two saves read " << from;
    }
    std::string last = first;
    for (auto next = chain.find(last); next != chain.end(); next = chain.find(last)) {
      last = next->second;
      chain.erase(next);
    }
    EXPECT_TRUE(chain.empty()) << "round " << round << ": a save is lost or read a mixed image";
    const std::string image = readFile(work + "/" + kImage);
    EXPECT_EQ(image, last == first ? old : imageFor[last]) << "round " << round;
    EXPECT_FALSE(exists(work + "/actual.hex")) << "round " << round;
    EXPECT_FALSE(exists(work + "/actual.hex.lock")) << "round " << round;
  }
  if (*c.refusal == '\0') {
    EXPECT_GT(saved, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LockFailingEverywhere,
    ::testing::Values(LockCase{"NoLocksAvailable", "ENOLCK", ""},
                      LockCase{"InputOutputError", "EIO",
                               "DTMF-ZEL.HEX cannot be locked for the save: Input/output error"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx
