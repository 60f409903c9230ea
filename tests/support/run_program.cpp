/*
 * Starts a child process with an exact argument list, empty standard input and output going to
 * files, then waits for its exit status. On Windows it builds one quoted command line for
 * CreateProcessW and enforces the timeout itself. Elsewhere posix_spawnp runs the program under
 * timeout(1), which exits with 124 when time runs out, matching the Windows path. ShellWords
 * separately turns a test's command text into such an argument list.
 */
#include "support/run_program.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tsupport {

// Quotes only group characters and are dropped, and there are no escapes. `x"y z"` gives the one
// word "xy z", and an unclosed quote runs to the end of the line.
std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      // Setting in_word here keeps an empty quoted word such as "" from being lost.
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& s) {
  // An empty string returns early because the conversion call fails on zero-length input.
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
  // Backslashes are doubled only where a quote or the closing quote follows them. `say "hi"`
  // becomes "say \"hi\"", `my dir\` becomes "my dir\\", and an empty argument becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

HANDLE Inheritable(const std::filesystem::path& path, bool write) {
  // The handle is made inheritable so the child, started with inheritance on, receives it as a
  // standard handle. CREATE_ALWAYS truncates an existing output file.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int RunProgram(const ProgramRun& run) {
  std::wstring line = Quoted(run.program.wstring());
  for (const std::string& arg : run.args) line += L" " + Quoted(Wide(arg));
  const HANDLE in = Inheritable("NUL", false);
  const HANDLE out = Inheritable(run.out, true);
  const HANDLE err = Inheritable(run.err, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  const std::wstring cwd = run.cwd.wstring();
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
  // The child holds its own copies, so the parent's handles close whether or not the start worked.
  // A handle that failed to open is skipped.
  for (const HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return -1;
  int status = -1;
  // A timeout of 120 waits 120000 ms. On expiry the child is killed with status 124 and waited for
  // again, so it has exited before its handles close.
  if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(run.timeout_s) * 1000) ==
      WAIT_TIMEOUT) {
    TerminateProcess(child.hProcess, 124);
    WaitForSingleObject(child.hProcess, INFINITE);
    status = 124;
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(child.hProcess, &code)) status = static_cast<int>(code);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}

#else

int RunProgram(const ProgramRun& run) {
  // timeout(1) ends a hung child, so the wait below always ends.
  std::vector<std::string> words = {"timeout", std::to_string(run.timeout_s), run.program.string()};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // Pointers into `words` stay valid because nothing is added to it after this loop.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so the folder change happens first and relative
  // out and err paths are opened inside cwd.
  if (!run.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int raw = 0;
  // A wait cut short by a signal is retried; any other wait error gives -1.
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

#endif

}  // namespace tsupport
