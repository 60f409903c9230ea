// The debugger-output line sink: silent by default, observable by tests and the session log.
#pragma once

#include <functional>
#include <string>

namespace diag {

// Records a "debug" event and hands the text to the sink, if one is set.
void OutputDebugStringA(const char* text);
// nullptr / empty function: silent.
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

}  // namespace diag
