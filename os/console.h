// The standard streams as the station writes them.
#pragma once

#include <cstdio>

namespace os {

// Whether `fd` is an interactive terminal or console (on Windows the NUL device is not one).
bool IsTerminal(int fd);
inline bool IsTerminal(std::FILE* stream) {
  return stream != nullptr && IsTerminal(fileno(stream));
}

// Makes standard input, output and error binary: on Windows a text-mode stream turns every
// "\n" the station prints into "\r\n", which a script reading "OK\n" does not expect. POSIX
// streams are binary already.
void UseBinaryStandardStreams();

// Ignores the signals that would end the process for a closed pipe or an oversized file, so
// that the write reports the error instead. Windows raises neither.
void IgnoreWriteSignals();

}  // namespace os
