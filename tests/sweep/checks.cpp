#include "checks.h"

#include <cstdio>

#include "diag/texts.h"
#include "factory/result_color.h"

namespace sweep {

namespace {

bool IsEepromReadSelect(const Request& r) {
  return r.kind == Request::kSet && (r.selector == 5 || r.selector == 24) && r.head[0] == 0xA0;
}

bool IsPageWrite(const Request& r) {
  if (r.kind != Request::kSet) return false;
  return r.selector == 23 || (r.selector == 24 && r.head[0] == 0xA1 && r.length == 36);
}

// The Arn pass start: register 0x811E written with the page-staging length.
bool IsArnPassStart(const Request& r) {
  return r.kind == Request::kSet && r.selector == 4 && r.head[0] == 0x20 && r.head[1] == 0x1E &&
         r.head[2] == 0x81;
}

std::string ViewText(const ViewCall& call) {
  switch (call.kind) {
    case ViewCall::kProgress:
      return "progress " + std::to_string(call.value);
    case ViewCall::kButton:
      return call.value ? "button on" : "button off";
    case ViewCall::kResult:
      return "result \"" + call.text + "\"";
  }
  return "?";
}

std::string Color(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof(text), "#%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return text;
}

void CheckFactory(const JobCase& job, const RunRecord& run, Verdict* v) {
  auto fail = [v](std::string text) { v->violations.push_back(std::move(text)); };
  // No camera goes missing in these runs, so the factory jobs have no box to show.
  for (const Box& box : run.boxes) fail("message box " + box.caption + ": " + box.text);

  std::vector<const ViewCall*> results;
  for (const ViewCall& call : run.view) {
    if (call.kind == ViewCall::kResult && !call.text.empty()) results.push_back(&call);
  }
  if (results.size() != 1) {
    v->ending = results.empty() ? "nothing shown" : "several results";
    fail("the result box was given " + std::to_string(results.size()) + " texts");
    return;
  }
  const ViewCall& shown = *results[0];
  v->ending = shown.text;
  v->success = shown.text == "OK";
  if (shown.text != "OK" && shown.text != "NG") fail("result text \"" + shown.text + "\"");
  const uint32_t color = v->success ? factory::kResultGreen : factory::kResultRed;
  if (shown.color != color) fail(shown.text + " shown in " + Color(shown.color));
  if (run.final_color != color) fail("result colour " + Color(run.final_color) + " afterwards");
  if (run.result != (v->success ? 1 : 0)) {
    fail("job returned " + std::to_string(run.result) + " after " + shown.text);
  }

  // Opening: button disabled, result box emptied. Ending: the text, the button back, the bar
  // back to 0 - except when the Arn pass start failed, which leaves the bar where it was.
  if (run.view.size() < 2 || run.view[0].kind != ViewCall::kButton || run.view[0].value != 0 ||
      run.view[1].kind != ViewCall::kResult || !run.view[1].text.empty()) {
    fail("the job did not begin by disabling the button and emptying the result box");
  }
  const bool arn_pass_start_failed = job.family == Family::kArn && !v->success &&
                                     !run.requests.empty() && run.requests.back().failed() &&
                                     IsArnPassStart(run.requests.back());
  std::vector<std::string> want = {"result \"" + shown.text + "\"", "button on"};
  if (!arn_pass_start_failed) want.push_back("progress 0");
  std::vector<std::string> tail;
  for (size_t i = run.view.size() >= want.size() ? run.view.size() - want.size() : 0;
       i < run.view.size(); ++i) {
    tail.push_back(ViewText(run.view[i]));
  }
  if (tail != want) {
    std::string got;
    for (const std::string& t : tail) got += (got.empty() ? "" : ", ") + t;
    fail("the page ended with " + got);
  }

  // The result log: one record per job that failed a final compare or recovered from one.
  size_t records = 0;
  if (IsEepromFamily(job.family)) {
    const bool read = ReadEeprom(run.requests);
    records = v->success ? (RewroteAfterReading(run.requests) ? 1 : 0) : (read ? 1 : 0);
  }
  std::string want_log;
  for (size_t i = 0; i < records; ++i) want_log += std::string(kLogStamp) + "Compare failed ! \r\n";
  if (run.result_log != want_log) {
    fail("Result.log held \"" + run.result_log + "\", expected " + std::to_string(records) +
         " record(s)");
  }
}

void CheckUser(const JobCase& job, const RunRecord& run, Verdict* v) {
  auto fail = [v](std::string text) { v->violations.push_back(std::move(text)); };
  if (run.boxes.size() != 1) {
    v->ending = run.boxes.empty() ? "no box" : "several boxes";
    fail("the job showed " + std::to_string(run.boxes.size()) + " message boxes");
    return;
  }
  const Box& box = run.boxes[0];
  v->ending = box.caption + ": " + box.text;
  v->success = box.caption == diag::kCaptionSuccess;
  const bool eeprom = IsEepromFamily(job.family);
  if (v->success) {
    const char* text = eeprom ? diag::kTextWriteEepromSuccess : diag::kTextUpdateFlashSuccess;
    if (box.text != text || box.style != diag::kStyleSuccess) fail("success box " + v->ending);
  } else {
    // The camera never goes missing here, so every failure is the family's own.
    const char* text = eeprom ? diag::kTextWriteEepromFailed : diag::kTextUpdateFlashFailed;
    if (box.caption != diag::kCaptionError || box.text != text || box.style != diag::kStyleError) {
      fail("failure box " + v->ending + " (style " + std::to_string(box.style) + ")");
    }
  }
  if (box.owned) fail("the box has an owner window");
  if (run.result != (v->success ? 1 : 0)) {
    fail("job returned " + std::to_string(run.result) + " after " + v->ending);
  }
  if (run.camera_held) fail("the camera is still bound after the job");
  if (!run.result_log.empty()) fail("Result.log written by a user job");
}

}  // namespace

bool ReadEeprom(const std::vector<Request>& requests) {
  for (const Request& r : requests) {
    if (IsEepromReadSelect(r)) return true;
  }
  return false;
}

bool RewroteAfterReading(const std::vector<Request>& requests) {
  bool read = false;
  for (const Request& r : requests) {
    if (IsEepromReadSelect(r)) read = true;
    if (read && IsPageWrite(r)) return true;
  }
  return false;
}

Verdict Check(const JobCase& job, const Fault& fault, const RunRecord& run) {
  Verdict v;
  if (run.over_bound) {
    char text[128];
    std::snprintf(text, sizeof(text), "did not end within the bounds (%zu requests, %.1f s)",
                  run.requests.size(), run.virtual_us / 1e6);
    v.violations.push_back(text);
  }
  if (job.face == Face::kFactory) {
    CheckFactory(job, run, &v);
  } else {
    CheckUser(job, run, &v);
  }
  // Every failure says why: the station's reason line and outcome event come from this note.
  if (!v.success && run.reason.reason == diag::outcome::Reason::kNone) {
    v.violations.push_back("failed without noting a reason");
  }
  if (v.success && !run.holds_image) {
    v.false_success = true;
    v.violations.push_back("false success: " + run.memory);
  }
  if (v.success && fault.always_wrong_image_byte) {
    v.violations.push_back("success although an image byte always reads wrong");
  }

  std::vector<int> positions = run.progress;
  for (const ViewCall& call : run.view) {
    if (call.kind == ViewCall::kProgress) positions.push_back(call.value);
  }
  for (int pos : positions) {
    if (pos < 0 || pos > 100) {
      v.violations.push_back("progress position " + std::to_string(pos));
      break;
    }
  }

  // With EraseEEPROM a failed compare clears the signature, so the camera does not boot a
  // content that failed. The erase is the last thing such a job sends; a job whose last
  // request failed ended on that failure instead (or could not erase).
  if (IsEepromFamily(job.family) && job.erase != 0 && !v.success && ReadEeprom(run.requests) &&
      !run.requests.empty() && !run.requests.back().failed() && run.eeprom_head[0] == 0xAA &&
      run.eeprom_head[1] == 0x55) {
    v.violations.push_back("failed with EraseEEPROM set, but the signature is still in place");
  }
  return v;
}

}  // namespace sweep
