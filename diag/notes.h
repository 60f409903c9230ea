// Lines for the operator on standard error that say what a message box cannot: which file,
// and what the system said about it ("Can not open Bin file !" alone names neither).
#pragma once

#include <functional>
#include <string>

namespace diag {

// Prints `text` as one line through the note sink; by default on standard error as it stands.
// Any thread.
void Note(const std::string& text);

// Replaces the sink (the station prefixes its name, tests record); empty restores the default.
void SetNoteSink(std::function<void(const std::string&)> sink);

// How a long wait is going, for the person at a station ("waiting for the camera to come back:
// 12 s of at most 123 s"). Dropped unless a program installs a sink; empty removes it.
void Status(const std::string& text);
void SetStatusSink(std::function<void(const std::string&)> sink);

// "FILE: reason", the form every file note takes.
void FileNote(const std::string& file, const std::string& reason);

// The system's text for an errno value.
std::string SystemErrorText(int error);

}  // namespace diag
