// The session log: JSON Lines of everything a run does, for support and for tests.
// Every function is a no-op while no log is open; all are safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/outcome.h"

namespace diag::session {

// Starts logging to the file descriptor `fd` (one object per line, each line in its own
// writes, so a reader sees it at once); `owned`: Close closes it. Every write is checked: after
// the first failure (a full disk, a reader gone) no later line is written.
void OpenFd(int fd, bool owned);
// Logs each line (without line end) to a function instead; tests use this.
void OpenCallback(std::function<void(const std::string&)> line_sink);
// Stops logging. 1 when every line reached the file and it closed cleanly; 0 with the
// system's reason in `error` (may be null) otherwise.
int Close(std::string* error = nullptr);
bool IsOpen();

void Bind(int ok, std::string_view path);
void Release();
// `data` empty for no buffer; `reply` empty for sets.
void Xfer(std::string_view prop, std::string_view data, std::string_view reply, int32_t hr,
          uint32_t returned);
void Sleep(int64_t ms);
void Message(std::string_view caption, std::string_view text, uint32_t style);
void Progress(int pos);
void Button(int enabled);
// `color` is a COLORREF (0x00BBGGRR); written as "#rrggbb".
void Result(std::string_view text, uint32_t color);
void Caption(std::string_view text);
void Log(std::string_view text);
void Debug(std::string_view text);
// Why the run ended as it did: `result` ("OK", "NG", "SUCCESS", "ERROR" or "none"), the note's
// code and detail line, and those of its fields that apply; `overrides` ("SECTION.KEY",
// "VALUE") when the run had any.
void Outcome(std::string_view result, const outcome::Note& note,
             const std::vector<std::pair<std::string, std::string>>& overrides = {});
void End(int exit_code);

// Helpers shared with other writers of the format.
std::string Hex(std::string_view bytes);        // lower case, no separators
std::string JsonString(std::string_view text);  // quoted and escaped

}  // namespace diag::session
