// The settings file of --apply: the encodings it takes, the two shapes, files and pipes, and every
// refusal by name, position and the system's reason.
#include "editor/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "image/safe_file.h"
#include "support/scratch_files.h"

namespace vx {
namespace {

// UTF-16 of ASCII text, each character one unit, with the byte-order mark of its order.
std::string utf16(std::string_view ascii, bool bigEndian) {
  // The mark is U+FEFF in the byte order of the text. Neither literal holds a NUL, so building the
  // string from a plain literal loses nothing here.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The braces make a string of exactly two chars, NUL included: "{" becomes 7B 00 in
    // little-endian order and 00 7B in big-endian. Built from a literal such as "\0{" the string
    // would end at the NUL and come out empty.
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// Every byte of a literal, its NUL bytes too.
template <std::size_t N>
std::string allBytes(const char (&text)[N]) {
  // N counts the NUL the compiler puts after a literal, so N - 1 drops that one alone:
  // allBytes("\0\0") is two bytes, one UTF-16 unit of zero. Without the length the copy would stop
  // at the first NUL inside the text.
  return std::string(text, N - 1);
}

// One string holds names, values, order and number of settings, as in "minutes=45;ch3.key=7;", so
// a single comparison checks them all. No settings gives "".
std::string settingsOf(const SettingsFile& f) {
  std::string s;
  for (const FileSetting& setting : f.settings) s += setting.name + "=" + setting.value + ";";
  return s;
}

// Each message ends with a line break, so the expected texts below do too, and two problems can't
// run together unnoticed. Comparing with "" prints the messages themselves when a file is refused
// unexpectedly.
std::string problemsOf(const SettingsFile& f) {
  std::string s;
  for (const std::string& p : f.problems) s += p + "\n";
  return s;
}

// The tests work on relative names. What is expected in the messages is the name just as it was
// handed to readSettingsFile.
class SettingsFileRead : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own ScratchDir, which lives
  // until the test body is done.
  test::ScratchDir dir;
  // Goes through a real file instead of handing over the bytes, so opening and reading are tested
  // along with decoding and parsing. The fixed name is why the expected problems begin with
  // "unit.json:".
  SettingsFile read(const std::string& bytes) {
    test::writeFile("unit.json", bytes);
    return readSettingsFile("unit.json");
  }
};

// The name becomes part of the test's name, so it must be unique among the rows and hold only
// letters, digits and underscores. The bytes are a std::string because UTF-16 text is full of
// NULs; the settings are written as settingsOf joins them.
struct Taken {
  const char* name;
  std::string bytes;
  const char* settings;
};

// SettingsFileRead is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SettingsFileTaken : public SettingsFileRead, public ::testing::WithParamInterface<Taken> {};

// The problems are compared first and without stopping, so a refused file shows its reason next to
// the settings that are lacking.
TEST_P(SettingsFileTaken, GivesItsSettingsInOrder) {
  const SettingsFile f = read(GetParam().bytes);
  EXPECT_EQ(problemsOf(f), "");
  EXPECT_EQ(settingsOf(f), GetParam().settings);
}

// One value is a number and the other a text; both come back as text, 45 and 7.
const std::string kPlain = "{\"minutes\": 45, \"ch3.key\": \"7\"}";
// What --show --json writes, with a Windows line end on the way; its other members are passed
// over, whatever they hold.
const std::string kSummary =
    "{\r\n  \"image\": \"DTMF-ZEL.HEX\",\r\n  \"version\": \"18\",\r\n  \"version-matches\": true,"
    "\r\n  \"settings\": {\"ch1.mode\": \"timer\", \"minutes\": 30},\r\n  \"records\": 8,\r\n"
    "  \"warnings\": [{\"code\": \"checksum\", \"setting\": null, \"message\": \"x\", "
    "\"message\": \"y\"}]\r\n}\r\n";

// The numbers lie on both sides of a limit: 18446744073709551615 is 2^64 - 1, the largest unsigned
// 64-bit integer, and the row after it holds one more. Both must come back digit for digit,
// without rounding to a floating-point value. An empty object is taken as well, with neither
// settings nor problems.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SettingsFileTaken,
    testing::Values(Taken{"Utf8", kPlain, "minutes=45;ch3.key=7;"},
                    Taken{"Utf8WithItsMark", "\xEF\xBB\xBF" + kPlain, "minutes=45;ch3.key=7;"},
                    // What Windows PowerShell 5.1's > writes.
                    Taken{"Utf16LittleEndian", utf16(kPlain, false), "minutes=45;ch3.key=7;"},
                    Taken{"Utf16BigEndian", utf16(kPlain, true), "minutes=45;ch3.key=7;"},
                    Taken{"Summary", kSummary, "ch1.mode=timer;minutes=30;"},
                    Taken{"Utf16Summary", utf16(kSummary, false), "ch1.mode=timer;minutes=30;"},
                    Taken{"EscapedTextAndUnsignedNumber",
                          "{\"ch1.reply\": \"\\u0023\", \"seconds\": 18446744073709551615}",
                          "ch1.reply=#;seconds=18446744073709551615;"},
                    // Beyond the library's integers the digits are kept for the range check.
                    Taken{"WholeNumbersPastSixtyFourBits",
                          "{\"minutes\": 18446744073709551616, \"seconds\": -5}",
                          "minutes=18446744073709551616;seconds=-5;"},
                    Taken{"EmptyObject", " {} ", ""}),
    [](const testing::TestParamInfo<Taken>& p) { return std::string(p.param.name); });

// The problems are the whole expected text, each message with its line break, in the order
// reported. A file can have several, as the row with four bad values shows.
struct Refused {
  const char* name;
  std::string bytes;
  const char* problems;
};

class SettingsFileRefused : public SettingsFileRead,
                            public ::testing::WithParamInterface<Refused> {};

// A refused file gives no settings at all, even when good ones stand before the mistake: in
// NameGivenTwice the first ch3.key is well formed, yet nothing may come back.
TEST_P(SettingsFileRefused, NamesTheFileAndWhereAndGivesNoSettings) {
  const SettingsFile f = read(GetParam().bytes);
  EXPECT_EQ(problemsOf(f), GetParam().problems);
  EXPECT_EQ(settingsOf(f), "");
}

// Lines and columns count from 1, and a byte-order mark takes no column. In {"minutes": 1e400} the
// name fills columns 2 to 10, so the number stands at 13. Byte offsets in the UTF-16 messages
// count from 0: nine bytes are the mark, three units and a stray byte at 8. The little-endian
// UTF-32 mark, FF FE 00 00, begins with the UTF-16 one, so it must be told apart before the text
// is taken as UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, SettingsFileRefused,
    testing::Values(
        Refused{"SettingBesideASummary", "{\"settings\": {\"minutes\": 45}, \"ch3.key\": \"7\"}",
                "unit.json: line 1, column 31: ch3.key: not a member of a --show --json summary "
                "(settings go in its \"settings\")\n"},
        Refused{"UnknownMemberOfASummary", "{\"settings\": {},\n \"colour\": 1}",
                "unit.json: line 2, column 2: colour: not a member of a --show --json summary\n"},
        // A summary of an image the editor refuses or of another release is no settings to
        // copy: its values are disputed or mean something else there.
        Refused{"SummaryOfARefusedImage",
                "{\"version-matches\": true, \"settings\": {\"minutes\": null},\n \"refused\": "
                "[{\"code\": \"cell-conflict\", \"message\": \"a.hex: line 12: two records "
                "disagree\"}, {\"code\": \"data-after-end\", \"message\": \"data after a "
                "Ctrl-Z\"}]}",
                "unit.json: the summary is of an image the editor refuses (a.hex: line 12: two "
                "records disagree; data after a Ctrl-Z): not applied\n"},
        Refused{"SummaryOfAnotherRelease",
                "{\"version\": \"17\", \"version-matches\": false, \"settings\": {}}",
                "unit.json: the summary is of an image of another release (version \"17\", this "
                "release needs 18): not applied\n"},
        Refused{"SummaryOfAnotherReleaseWithSettingsAdded",
                "{\"version\": \"17\", \"version-matches\": false, \"settings\": {\"minutes\": "
                "45}}",
                "unit.json: the summary is of an image of another release (version \"17\", this "
                "release needs 18): not applied\n"},
        Refused{"UnknownSettingInASummary", "{\"settings\": {\"ch6.key\": \"1\"}}",
                "unit.json: line 1, column 15: ch6.key: no such setting\n"},
        Refused{"NameGivenTwice", "{\"ch3.key\": \"7\",\n  \"ch3.key\": \"8\"}",
                "unit.json: line 2, column 3: ch3.key is given twice, first at line 1, column 2\n"},
        Refused{"NameGivenTwiceInASummary",
                "{\"settings\": {\"minutes\": 1, \"minutes\": 2}, \"records\": 8}",
                "unit.json: line 1, column 29: minutes is given twice, first at line 1, column "
                "15\n"},
        // The column counts characters: "č" is two bytes, the quotes before it escaped.
        Refused{"PositionCountsCharacters", "{\"a\\\"\u010D\": 1, \"b\": 2}",
                "unit.json: line 1, column 2: a\"\u010D: no such setting\n"
                "unit.json: line 1, column 13: b: no such setting\n"},
        Refused{"ValueNeitherTextNorWholeNumber",
                "{\"ch1.mode\": null, \"minutes\": 4.5, \"ch2.mode\": [1], \"seconds\": {}}",
                "unit.json: line 1, column 2: ch1.mode: the value must be a text or a whole "
                "number\n"
                "unit.json: line 1, column 20: minutes: the value must be a text or a whole "
                "number\n"
                "unit.json: line 1, column 36: ch2.mode: the value must be a text or a whole "
                "number\n"
                "unit.json: line 1, column 53: seconds: the value must be a text or a whole "
                "number\n"},
        Refused{"SyntaxErrorOnALaterLine", "{\r\n  \"minutes\": 45\r\n  \"ch3.key\": \"7\"\r\n}",
                "unit.json: line 3, column 3: syntax error while parsing object - unexpected "
                "string literal; expected '}'\n"},
        Refused{"SyntaxErrorInUtf16", utf16("{\n\"minutes\" 45}", false),
                "unit.json: line 2, column 11: syntax error while parsing object separator - "
                "unexpected number literal; expected ':'\n"},
        Refused{"TrailingText", "{} {}",
                "unit.json: line 1, column 4: syntax error while parsing value - unexpected '{'; "
                "expected end of input\n"},
        Refused{"Empty", "",
                "unit.json: line 1, column 1: syntax error while parsing value - unexpected end "
                "of input; expected '[', '{', or a literal\n"},
        Refused{"BadUtf8InAText", "{\"ch1.key\": \"\xC3\"}",
                "unit.json: line 1, column 13: syntax error while parsing value - invalid "
                "string: ill-formed UTF-8 byte; last read: '\"\xC3\"'\n"},
        Refused{"NotAnObject", "[\"minutes\", 3]",
                "unit.json: not a JSON object of settings but an array\n"},
        Refused{"AText", "\"minutes\"", "unit.json: not a JSON object of settings but a text\n"},
        Refused{"Utf16WithoutItsMark", utf16(kPlain, false).substr(2),
                "unit.json: UTF-16 without a byte-order mark; save the file as UTF-8, or as "
                "UTF-16 with its mark\n"},
        Refused{"Utf16CutShort", utf16(kPlain, false).substr(0, 9),
                "unit.json: not valid UTF-16 at byte 8\n"},
        Refused{"Utf16LoneSurrogate", utf16("{}", false) + std::string("\x00\xD8", 2),
                "unit.json: not valid UTF-16 at byte 6\n"},
        Refused{"Utf32", std::string("\xFF\xFE\0\0{\0\0\0}\0\0\0", 12),
                "unit.json: UTF-32 is not taken; save the file as UTF-8 or UTF-16\n"},
        Refused{"Utf32LittleEndianWithoutItsMark", allBytes("{\0\0\0}\0\0\0"),
                "unit.json: UTF-32 is not taken; save the file as UTF-8 or UTF-16\n"},
        Refused{"Utf32BigEndianWithoutItsMark", allBytes("\0\0\0{\0\0\0}"),
                "unit.json: UTF-32 is not taken; save the file as UTF-8 or UTF-16\n"},
        // Every byte is read: a NUL does not end the text, wherever it stands.
        Refused{"NulAfterTheObject",
                allBytes("{\"minutes\": 45}\0{\"ch3.key\": \"1\", \"bogus\": ["),
                "unit.json: line 1, column 16: a NUL byte, which JSON text cannot hold\n"},
        Refused{"NulAfterTheByteOrderMark", allBytes("\xEF\xBB\xBF\0{}"),
                "unit.json: line 1, column 1: a NUL byte, which JSON text cannot hold\n"},
        Refused{"NulInsideAText", allBytes("{\n \"ch1.key\": \"1\0\"}"),
                "unit.json: line 2, column 15: a NUL byte, which JSON text cannot hold\n"},
        Refused{"NulInUtf16", utf16("{\"minutes\": 45}", false) + allBytes("\0\0"),
                "unit.json: line 1, column 16: a NUL byte, which JSON text cannot hold\n"},
        // A mistake before the NUL is the one named.
        Refused{"SyntaxErrorBeforeANul", allBytes("{\"minutes\" 45}\0"),
                "unit.json: line 1, column 12: syntax error while parsing object separator - "
                "unexpected number literal; expected ':'\n"},
        Refused{"NumberTooLarge", "{\"minutes\": 1e400}",
                "unit.json: line 1, column 13: the number 1e400 is too large\n"},
        Refused{"NumberOfManyDigitsShortened", "{\"minutes\": " + std::string(100000, '7') + "}",
                "unit.json: line 1, column 13: the number 77777777777777777777777777777777... "
                "(100000 characters) is too large\n"},
        // What the parser last read is its quote, 100 letters and "<U+0001>": 109 characters.
        Refused{"LongTextShortenedInASyntaxError",
                "{\"ch1.key\": \"" + std::string(100, 'a') + "\x01\"}",
                "unit.json: line 1, column 114: syntax error while parsing value - invalid "
                "string: control character U+0001 (SOH) must be escaped to \\u0001; last read: "
                "'\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... (109 characters)'\n"}),
    [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

// The reasons are the C library's texts for the error numbers, so they must match to the letter.
TEST_F(SettingsFileRead, FileThatCannotBeReadGivesTheSystemsReason) {
  namespace fs = std::filesystem;
  EXPECT_EQ(problemsOf(readSettingsFile("none.json")), "none.json: No such file or directory\n");
  fs::create_directory("unit.d");
  EXPECT_EQ(problemsOf(readSettingsFile("unit.d")), "unit.d: Is a directory\n");
  EXPECT_EQ(problemsOf(readSettingsFile(".")), ".: Is a directory\n");

  // The file exists and is well formed, so the two failures that follow can come only from the
  // replaced calls.
  test::writeFile("unit.json", kPlain);
  // The table of calls outlives this test, so it is put back after each replacement. The checks in
  // between are EXPECT, not ASSERT, which would leave the test early with the replacement still in
  // place.
  const FileCalls saved = fileCalls();
  // Fails as the system call does, with errno set and -1 returned. Taking away the file's
  // permission bits would not do when the tests run as root, whom they don't stop.
  fileCalls().openat = [](int, const char*, int, mode_t) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(problemsOf(readSettingsFile("unit.json")), "unit.json: Permission denied\n");
  // Opening must work again before read is replaced, or the next check would meet EACCES instead
  // of EIO.
  fileCalls() = saved;
  // The return type is spelled out because a plain -1 would make it int, not ssize_t.
  fileCalls().read = [](int, void*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(problemsOf(readSettingsFile("unit.json")), "unit.json: Input/output error\n");
  fileCalls() = saved;

  // A device would never end, or wait for ever; it is refused before it is opened.
  EXPECT_EQ(problemsOf(readSettingsFile("/dev/zero")),
            "/dev/zero: a device, not a file or a pipe\n");
  // A name that begins with - was easily meant as an option.
  EXPECT_EQ(problemsOf(readSettingsFile("-unit.json")),
            "-unit.json: No such file or directory (a name that begins with - is given as "
            "./-unit.json)\n");
}

// A pipe's writer, on a thread of its own: `bytes` and then the end.
class PipeWriter {
 public:
  // The thread uses ends_ through this, so it starts only once the pipe exists. Ignoring SIGPIPE
  // holds for the whole process and stays so after the writer is gone.
  explicit PipeWriter(std::string bytes) {
    // A reader that stops early leaves the writer a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Throwing here leaves nothing behind: no descriptor is open and no thread runs, and the
    // destructor of a half-built object is not called.
    if (::pipe(ends_) != 0) throw std::runtime_error("pipe failed");
    // The text is moved into the lambda because the parameter is gone once the constructor
    // returns, while the thread may still be writing. The thread closes the write end itself, even
    // after a failed write, since the reader sees the end only then.
    writer_ = std::thread([this, b = std::move(bytes)] {
      std::string_view rest = b;
      while (!rest.empty()) {
        // A write may take just part of the text, so the loop goes on from what was taken.
        const ssize_t put = ::write(ends_[1], rest.data(), rest.size());
        if (put <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(put));
      }
      ::close(ends_[1]);
    });
  }
  // The read end is closed before the join. A writer stuck on a full pipe then gets a failed write
  // and finishes; joined first, it would wait for ever when the reader stopped early.
  ~PipeWriter() {
    ::close(ends_[0]);
    // Destroying a thread that has not been joined would end the program.
    writer_.join();
  }
  // The descriptor stays the PipeWriter's own: a caller may duplicate it but must not close it.
  int readEnd() const { return ends_[0]; }
  // The name a shell's process substitution gives it.
  std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

 private:
  // Index 0 is the read end, closed by the destructor; index 1 is the write end, closed by the
  // thread. Each is closed once, by one side.
  int ends_[2] = {-1, -1};
  std::thread writer_;
};

// Far more than a pipe holds at once, so that the reader waits for the writer.
const std::string kLongSettings =
    "{\"minutes\": 45," + std::string(200000, ' ') + "\"ch3.key\": \"7\"}";

// The two settings stand on either side of the 200000 spaces, so ch3.key comes back only if
// reading goes on past the first pipeful.
TEST_F(SettingsFileRead, PipeIsReadToItsEnd) {
  PipeWriter pipe(kLongSettings);
  const SettingsFile f = readSettingsFile(pipe.path());
  EXPECT_EQ(problemsOf(f), "");
  EXPECT_EQ(settingsOf(f), "minutes=45;ch3.key=7;");
}

// Apart from its size, 3 MiB of spaces between two braces, the text is a valid empty object, so
// length is the sole ground for refusal. The writer may still be blocked at that point;
// PipeWriter's destructor lets it go.
TEST_F(SettingsFileRead, PipeFarLargerThanAnySummaryIsNotHeld) {
  PipeWriter pipe("{" + std::string(3 << 20, ' ') + "}");
  EXPECT_EQ(problemsOf(readSettingsFile(pipe.path())),
            pipe.path() + ": larger than a settings file can be\n");
}

TEST_F(SettingsFileRead, MinusIsStandardInputNamedSoInMessages) {
  // The name only labels a failed round, since both cases run within one test.
  struct Case {
    const char* name;
    std::string bytes;
    const char* settings;
    const char* problems;
  };
  const Case cases[] = {
      {"Settings", kLongSettings, "minutes=45;ch3.key=7;", ""},
      {"SyntaxError", "{\n  \"minutes\" 45}", "",
       "standard input: line 2, column 13: syntax error while parsing object separator - "
       "unexpected number literal; expected ':'\n"},
  };
  for (const Case& c : cases) {
    PipeWriter pipe(c.bytes);
    // Keeps the real standard input, so that it can be put back before the next round and for
    // later tests.
    const int saved = ::dup(0);
    // dup2 returns the new descriptor, so 0 means success. On failure the test must stop, or the
    // read would wait on the real standard input.
    ASSERT_EQ(::dup2(pipe.readEnd(), 0), 0);
    // The results are checked only after standard input is restored. That also closes the copy of
    // the read end at 0, leaving the PipeWriter's own as the last one.
    const SettingsFile f = readSettingsFile("-");
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(settingsOf(f), c.settings) << c.name;
    EXPECT_EQ(problemsOf(f), c.problems) << c.name;
  }
}

// The same limit for a regular file, here with 2 MiB of spaces. JSON allows them after the number,
// so again only the size is wrong.
TEST_F(SettingsFileRead, FileFarLargerThanAnySummaryIsNotHeld) {
  const SettingsFile f = read("{\"minutes\": 1" + std::string(2 << 20, ' ') + "}");
  EXPECT_EQ(problemsOf(f), "unit.json: larger than a settings file can be\n");
}

TEST_F(SettingsFileRead, EachSettingSaysWhereItStands) {
  const SettingsFile f = read("{\n  \"settings\": {\n    \"ch1.key\": \"E\"\n  }\n}\n");
  // Must stop the test when there is no setting, since the next line reads the first element; the
  // problems then tell why it is lacking.
  ASSERT_EQ(f.settings.size(), 1u) << problemsOf(f);
  // The position is that of the name's opening quote, after four spaces on the third line, not
  // that of the value.
  EXPECT_EQ(f.settings[0].where, "unit.json: line 3, column 5");
}

}  // namespace
}  // namespace vx
