// What the three user jobs share: failures that do and do not end a job, and the progress positions
// of a job that runs a single phase.
#include <gtest/gtest.h>

#include <algorithm>

#include "job_fixture.h"
#include "userupdate/jobs.h"
#include "userupdate/update_model.h"

namespace uutest {
namespace {

using userupdate::UserJobParams;

using UserJobs = JobFixture;

TEST_F(UserJobs, FailuresThatDoNotEndTheJob) {
  struct Case {
    const char* name;
    userupdate::UserJob job;
    const char* camera;
    int need_write;
    std::vector<std::string> failed;  // requests that must have failed on the way
  };
  const Case cases[] = {
      {"Arn pre-write list",
       &userupdate::RunArnUserJob,
       "[Faults]\nFailRegisterWrites=0x1234\n",
       0,
       {"set4 20341201 fail"}},
      {"Bex post-write list",
       &userupdate::RunBexUserJob,
       "[Faults]\nFailRegisterWrites=0x1235\n",
       0,
       {"set4 20351202 fail"}},
      {"Cyl restart request writes",
       &userupdate::RunCylUserJob,
       "[Camera]\nB007=1\n[Faults]\nFailRegisterWrites=0xB000,0xB001\n",
       0,
       {"set4 2000b000 fail", "set4 2001b0df fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCamera(c.camera);
    boxes_.Clear();
    const size_t mark = Mark();
    auto& p = Params(PatternImage(32), c.need_write, 0);
    p.cmd.count = 1;
    p.cmd.address = {0x1234};
    p.cmd.value = {1};
    p.postcmd.count = 1;
    p.postcmd.address = {0x1235};
    p.postcmd.value = {2};
    EXPECT_EQ(c.job(&UserJobParams), 1u);
    EXPECT_EQ(boxes_.boxes().size(), 1u);
    EXPECT_EQ(boxes_.boxes()[0].caption, "SUCCESS");
    const auto ops = OpsSince(mark);
    for (const std::string& op : c.failed) {
      EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
    }
  }
}

// Without a verification, a write the camera refused is the only sign that the memory does not
// hold the image: the job ends with the family's failure box, after the write pass went out
// whole, and without the erase (nothing was read that failed).
TEST_F(UserJobs, AFailedWriteEndsAWriteOnlyJob) {
  struct Case {
    const char* name;
    userupdate::UserJob job;
    const char* camera;
    const char* box;
    std::vector<std::string> sent;  // requests that went out, in order, the failed one first
  };
  const Case cases[] = {
      // Requests: 0x811E, the staged page (two), then the signature's first byte.
      {"Arn signature byte 0",
       &userupdate::RunArnUserJob,
       "[Faults]\nFailCalls=4\n",
       "Write EEPROM failed !",
       {"set5 a10000aa fail", "set5 a1010055"}},
      // Requests: 0x810F, 0x810E, the page, then the signature.
      {"Bex signature byte 1",
       &userupdate::RunBexUserJob,
       "[Faults]\nFailCalls=5\n",
       "Write EEPROM failed !",
       {"set5 a10000aa", "set5 a1010055 fail"}},
      // With the length register refused, the flash setup and every block write are refused.
      {"Cyl block writes",
       &userupdate::RunCylUserJob,
       "[Faults]\nFailRegisterWrites=0x8103\n",
       "Update Flash failed !",
       {"set4 20038105 fail", "set24 3100000100 fail", "set4 20038124 fail"}},
      {"Cyl bank register",
       &userupdate::RunCylUserJob,
       "[Faults]\nFailRegisterWrites=0x8114\n",
       "Update Flash failed !",
       {"set4 20148100 fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCamera(c.camera);
    boxes_.Clear();
    const size_t mark = Mark();
    auto& p = Params(PatternImage(32), 1, 0);
    p.EraseEEPROM = 1;
    p.postcmd.count = 1;
    p.postcmd.address = {0x1235};
    p.postcmd.value = {2};
    EXPECT_EQ(c.job(&UserJobParams), 0u);
    EXPECT_EQ(boxes_.boxes(), (std::vector<Box>{{"ERROR", c.box, 16, false}}));
    const auto ops = OpsSince(mark, {.progress = false});
    auto at = ops.begin();
    for (const std::string& op : c.sent) {
      at = std::find(at, ops.end(), op);
      EXPECT_NE(at, ops.end()) << op;
    }
    // Nothing after the pass: no post-write command, no erase.
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "set4 20351202"), ops.end());
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "set5 a1000000"), ops.end());
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[ops.size() - 2], std::string("message ERROR|") + c.box + "|16");
    EXPECT_EQ(ops.back(), "release");
  }
}

// An image made of the memory twice would pass a compare whose 16-bit address wraps: the
// verification refuses it before any read, with the failure box of a refused write.
TEST_F(UserJobs, EepromVerificationRefusesImagesBeyond65536Bytes) {
  std::vector<uint8_t> memory = PatternImage(65536);
  memory[0] = 0xAA;
  memory[1] = 0x55;
  std::vector<uint8_t> image = memory;
  image.insert(image.end(), memory.begin(), memory.end());
  struct Case {
    const char* name;
    userupdate::UserJob job;
    std::vector<std::string> before;  // what the job sent before refusing
  };
  const Case cases[] = {
      {"Arn", &userupdate::RunArnUserJob, {"set4 201e8121", "release"}},
      {"Bex", &userupdate::RunBexUserJob, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseCamera("", memory);
    boxes_.Clear();
    const size_t mark = Mark();
    Params(image, 0, 1);
    EXPECT_EQ(c.job(&UserJobParams), 0u);
    Wire want;
    want.Bind(CameraPath());
    want.ops.insert(want.ops.end(), c.before.begin(), c.before.end());
    want.Message("ERROR", "Write EEPROM failed !", 16);
    if (c.before.empty()) want.Release();
    EXPECT_EQ(OpsSince(mark, {.progress = false}), want.ops);
  }
}

TEST_F(UserJobs, ASinglePhaseSpansTheWholeBar) {
  struct Case {
    const char* name;
    userupdate::UserJob job;
    int need_write;
    uint32_t length;
    std::vector<int> want;
  };
  std::vector<int> arn_verify;
  for (int i = 0; i < 40; ++i) arn_verify.push_back(i * 100 / 40);
  const Case cases[] = {
      {"Arn verify", &userupdate::RunArnUserJob, 0, 40, arn_verify},
      {"Bex write", &userupdate::RunBexUserJob, 1, 96, {0, 33, 66}},
      {"Bex verify", &userupdate::RunBexUserJob, 0, 96, {0, 33, 66}},
      // Counted on the image's own bytes: the padded last block ends the bar at 100.
      {"Cyl write", &userupdate::RunCylUserJob, 1, 40, {80, 100}},
      {"Cyl verify", &userupdate::RunCylUserJob, 0, 40, {80, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = PatternImage(c.length);
    image[0] = 0xAA;
    image[1] = 0x55;
    UseCamera("", image, image);
    const size_t mark = Mark();
    Params(image, c.need_write, 1 - c.need_write);
    EXPECT_EQ(c.job(&UserJobParams), 1u);
    std::vector<int> got;
    for (const std::string& op : OpsSince(mark)) {
      if (op.rfind("progress ", 0) == 0) got.push_back(std::stoi(op.substr(9)));
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace uutest
