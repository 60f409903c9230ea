/*
 * Checks diag::session, which writes each event (bind, xfer, sleep, result, outcome and others) as
 * one JSON object per line to a callback or to a file descriptor. The tests fix the exact text and
 * field order of each event, along with the Hex and JsonString helpers. They also check that
 * nothing is written while no log is open. On the file side, each line goes out whole as soon as
 * it is made, the first write failure stops the log, and Close reports that failure. Opening a log
 * replaces the one already open.
 */
#include "diag/session_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/file.h"
#include "support/platform.h"
#include "support/scratch_dir.h"
#include "support/session_capture.h"

namespace diag::session {
namespace {

using namespace std::string_literals;

TEST(SessionLogTest, ExampleLinesComeOutExactly) {
  tsupport::SessionCapture capture;
  // Each backslash of the path is escaped in the JSON, so it appears doubled in the expected raw
  // string.
  Bind(1,
       "\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#"
       "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
  // Byte strings are written as lowercase hex and the hr value as eight hex digits. The s suffix
  // makes std::string literals whose size keeps embedded zero bytes.
  Xfer(
      "\x52\x1f\x6e\x3c\x0d\x7a\x89\x4b\x9e\x14\xd2\x5b\x07\xa8\xc6\xf3"
      "\x04\x00\x00\x00\x02\x00\x00\x10\x02\x00\x00\x00\x00\x00\x00\x00"s,
      "\x20\x03\x81\x24"s, "", 0, 0);
  Sleep(500);
  Result("OK", 0x0001AF01);  // RGB(1, 175, 1)
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{
          R"({"ev":"bind","ok":1,"path":"\\\\?\\usb#vid_5a1e&pid_d172&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"})",
          R"({"ev":"xfer","prop":"521f6e3c0d7a894b9e14d25b07a8c6f304000000020000100200000000000000","data":"20038124","reply":"","hr":"0x00000000","returned":0})",
          R"({"ev":"sleep","ms":500})",
          R"({"ev":"result","text":"OK","color":"#01af01"})",
      }));
}

TEST(SessionLogTest, EveryEventInFieldOrder) {
  tsupport::SessionCapture capture;
  Bind(0, "");
  Release();
  // The zero byte inside the reply is kept and comes out as "00ab". A negative hr is written from
  // its bit pattern as eight lowercase digits.
  Xfer("\x01\xff"s, "", "\x00\xab"s, static_cast<int32_t>(0x8007001F), 96);
  // The style 0x10 appears in decimal, as 16.
  Message("ERROR", "Can not find device !", 0x10);
  Progress(42);
  Button(0);
  Result("NG", 0x000000FF);  // RGB(255, 0, 0)
  Caption(" R/W & Compare EEPROM Tool V1.17");
  Log("Compare failed ! \n");
  Debug("bmControls = 161\n");
  End(1);
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{
          R"({"ev":"bind","ok":0,"path":""})",
          R"({"ev":"release"})",
          R"({"ev":"xfer","prop":"01ff","data":"","reply":"00ab","hr":"0x8007001f","returned":96})",
          R"({"ev":"message","caption":"ERROR","text":"Can not find device !","style":16})",
          R"({"ev":"progress","pos":42})",
          R"({"ev":"button","enabled":0})",
          R"({"ev":"result","text":"NG","color":"#ff0000"})",
          R"({"ev":"caption","text":" R/W & Compare EEPROM Tool V1.17"})",
          R"({"ev":"log","text":"Compare failed ! \n"})",
          R"({"ev":"debug","text":"bmControls = 161\n"})",
          R"({"ev":"end","exit":1})",
      }));
}

TEST(SessionLogTest, OutcomeWritesOnlyTheFieldsThatApply) {
  tsupport::SessionCapture capture;
  outcome::Note compare;
  compare.reason = outcome::Reason::kCompare;
  compare.detail = "compare failed at 0x0104: expected 5a, read a5";
  compare.address = 260;
  compare.expected = "\x5a"s;
  compare.found = "\xa5"s;
  // Attempt and attempts together add " (attempt 1 of 2)" to the detail, but only attempt is
  // written as a field of its own.
  compare.attempt = 1;
  compare.attempts = 2;
  Outcome("NG", compare);
  outcome::Note refused;
  refused.reason = outcome::Reason::kWrite;
  refused.detail = "page write failed at 0x0040";
  refused.address = 64;
  refused.hr = static_cast<int32_t>(0x8007001F);
  // Overrides go into a nested object in the order given, with their values JSON-escaped.
  Outcome("ERROR", refused, {{"Setting.NeedCompare", "0"}, {"UserUpdate.VIDPID", "VID_\"1\""}});
  outcome::Note ok;
  ok.reason = outcome::Reason::kOk;
  ok.detail = "written and verified";
  // With only a reason and a detail set, those are the only fields after result.
  Outcome("OK", ok);
  EXPECT_EQ(
      capture.lines(),
      (std::vector<std::string>{
          R"j({"ev":"outcome","result":"NG","reason":"compare","detail":"compare failed at 0x0104: expected 5a, read a5 (attempt 1 of 2)","address":260,"expected":"5a","found":"a5","attempt":1})j",
          R"j({"ev":"outcome","result":"ERROR","reason":"write","detail":"page write failed at 0x0040","address":64,"hr":"0x8007001f","overrides":{"Setting.NeedCompare":"0","UserUpdate.VIDPID":"VID_\"1\""}})j",
          R"j({"ev":"outcome","result":"OK","reason":"ok","detail":"written and verified"})j",
      }));
}

TEST(SessionLogTest, ColorsAreRedGreenBlueFromColorref) {
  tsupport::SessionCapture capture;
  // Red is the low byte: 0x00123456 gives red 56, green 34 and blue 12, so "#563412".
  Result("", 0x00123456);
  Result("", 0xFF000000);  // bits above the blue byte are not part of the colour
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 R"({"ev":"result","text":"","color":"#563412"})",
                                 R"({"ev":"result","text":"","color":"#000000"})",
                             }));
}

TEST(SessionLogTest, HexIsLowerCaseWithoutSeparators) {
  EXPECT_EQ(Hex(""), "");
  // Each byte becomes two digits: 0x00 gives "00" and 0xAB gives "ab".
  EXPECT_EQ(Hex("\x00\x0f\xf0\xff\xAB"s), "000ff0ffab");
}

TEST(SessionLogTest, JsonStringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text / slash", R"("plain text / slash")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\x01\x08\x0c\x1f"s, R"("\u0001\u0008\u000c\u001f")"},
      {"nul \0 inside"s, R"("nul \u0000 inside")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // valid UTF-8 kept as is
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"caf\xe9", R"("caf\u00e9")"},  // Latin-1 byte
      {"\xff\xfe", R"("\u00ff\u00fe")"},
      {"\xc3", R"("\u00c3")"},                                // cut sequence at the end
      {"\xc3(", R"("\u00c3(")"},                              // bad continuation
      {"\xc0\x80", R"("\u00c0\u0080")"},                      // overlong NUL
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // beyond U+10FFFF
  };
  // Hex(in) labels a failing case, since the input itself may not print.
  for (const auto& [in, out] : cases) EXPECT_EQ(JsonString(in), out) << Hex(in);
}

TEST(SessionLogTest, NothingIsWrittenWhileClosed) {
  std::vector<std::string> lines;
  Close();
  EXPECT_FALSE(IsOpen());
  End(0);  // no log: must simply do nothing
  OpenCallback([&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(IsOpen());
  Progress(1);
  Close();
  // After Close, events are dropped until a log is opened again.
  Progress(2);
  // Opening with a null callback leaves the log closed, so the next event is dropped too.
  OpenCallback(nullptr);
  EXPECT_FALSE(IsOpen());
  Progress(3);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"ev":"progress","pos":1})"}));
}

// Creates or empties the file, then hands out the raw descriptor with Release so that OpenFd can
// take it. Returns -1 if the open or the truncate fails.
int OpenForWriting(const char* path) {
  os::File file;
  os::OpenOptions options;
  options.write = options.create = true;
  if (os::Open(path, options, &file) != 0 || os::Truncate(file, 0) != 0) return -1;
  return file.Release();
}

TEST(SessionLogTest, FileGetsEachLineAtOnceAndClosesClean) {
  tsupport::ScratchDir cwd;
  OpenFd(OpenForWriting("session.jsonl"), /*owned=*/true);
  Progress(10);
  // Written per line: readable before the log is closed.
  EXPECT_EQ(tsupport::ReadFile("session.jsonl"), "{\"ev\":\"progress\",\"pos\":10}\n");
  End(0);
  std::string error = "untouched";
  EXPECT_EQ(Close(&error), 1);
  // On success Close returns 1 and leaves the error string untouched.
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(IsOpen());
  // Dropped, because the log is closed, so the file keeps only its two lines.
  Progress(11);
  EXPECT_EQ(tsupport::ReadFile("session.jsonl"),
            "{\"ev\":\"progress\",\"pos\":10}\n{\"ev\":\"end\",\"exit\":0}\n");
}

// A full disk, or a reader that went away: the first failed line stops the log, and closing it
// says so with the system's reason.
TEST(SessionLogTest, AFailedWriteIsReportedAtCloseAndNothingFollowsIt) {
  SKIP_ON_WINDOWS("/dev/full and SIGPIPE");
#ifndef _WIN32
  {
    SCOPED_TRACE("full device");
    // Every write to /dev/full fails for lack of space, which gives the message checked below.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    OpenFd(fd, /*owned=*/true);
    Progress(1);
    std::string error;
    // After a failed write Close returns 0 and puts the system's message in error.
    EXPECT_EQ(Close(&error), 0);
    EXPECT_EQ(error, "No space left on device");
  }
  {
    SCOPED_TRACE("pipe whose reader went away");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The reader reads one line, then goes away; SIGPIPE is the program's to ignore.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // With SIGPIPE ignored, a write to a pipe with no reader fails instead of ending the process.
    // The previous handler is put back at the end.
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    OpenFd(fds[1], /*owned=*/true);
    Progress(1);
    char got[64] = {};
    // A single read gets the first line, written while the reader was still open.
    const ssize_t n = ::read(fds[0], got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0),
              "{\"ev\":\"progress\",\"pos\":1}\n");
    ::close(fds[0]);
    // This write finds the reader closed and fails, which Close then reports.
    Progress(2);
    std::string error;
    EXPECT_EQ(Close(&error), 0);
    EXPECT_EQ(error, "Broken pipe");
    sigaction(SIGPIPE, &previous, nullptr);
  }
#endif
}

TEST(SessionLogTest, LinesOfSeveralThreadsStayWhole) {
  tsupport::ScratchDir cwd;
  {
    tsupport::SessionCapture capture;  // replaced at once: OpenFd below wins
    OpenFd(OpenForWriting("session.jsonl"), /*owned=*/true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        // Four threads give 2000 distinct positions, so a set of lines can show whether each one
        // arrived whole.
        for (int i = 0; i < 500; ++i) Progress(t * 1000 + i);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(Close(), 1);
  }
  std::istringstream lines(tsupport::ReadFile("session.jsonl"));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) seen.insert(line);
  std::set<std::string> expected;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 500; ++i) {
      expected.insert("{\"ev\":\"progress\",\"pos\":" + std::to_string(t * 1000 + i) + "}");
    }
  }
  // Torn or interleaved lines would add strings absent from expected, and lost lines would leave
  // some out.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace diag::session
