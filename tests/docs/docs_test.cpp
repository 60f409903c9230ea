// The documentation against the programs: a documented shell session replayed as written must
// print what the page shows, and the station's man page must name every command and option the
// station's own help lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

#ifndef EEPROM_STATION_PATH
#error "EEPROM_STATION_PATH names the station binary"
#endif

namespace docstest {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = EEPROM_SOURCE_DIR;

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fenced block of `page` that holds `marker`, without its fence lines; "" when none does.
std::string FencedBlockWith(const std::string& page, const std::string& marker) {
  std::string block;
  bool inside = false;
  for (const std::string& line : Lines(page)) {
    if (line.rfind("```", 0) == 0) {
      if (inside && block.find(marker) != std::string::npos) return block;
      inside = !inside;
      block.clear();
    } else if (inside) {
      block += line + "\n";
    }
  }
  return "";
}

struct Captured {
  int status = -1;
  std::string output;
};

// Standard output of a shell command, and its exit status (-1 when a signal ended it).
Captured Capture(const std::string& command) {
  Captured run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Replays a shell session as a page shows it: each "$ " line is run, in one shell from the
// source folder, and the transcript is that line followed by what the command printed on
// standard output and error, so it equals the page's block when the example works as shown.
// `$?` keeps the status of the page's previous command, not of the transcript's printing.
// `rename` maps paths the page uses to the ones the test may write to; a command that still
// names a path under /tmp afterwards fails the test instead of writing outside its folder.
std::string Replay(const std::string& session, const fs::path& bin_dir,
                   const std::vector<std::pair<std::string, std::string>>& rename) {
  std::string script = "cd " + ShellQuote(kSource.string()) +
                       "\nPATH=" + ShellQuote(bin_dir.string()) + ":\"$PATH\"\n";
  for (const std::string& line : Lines(session)) {
    if (line.rfind("$ ", 0) != 0) continue;
    std::string command = line.substr(2);
    std::string unmapped = command;
    for (const auto& [from, to] : rename) {
      command = ReplaceAll(command, from, to);
      unmapped = ReplaceAll(unmapped, from, "");
    }
    if (unmapped.find("/tmp/") != std::string::npos) {
      ADD_FAILURE() << "the example writes outside the test's folder: " << line;
      return "";
    }
    script += "status=$?\nprintf '%s\\n' " + ShellQuote(line) + "\n(exit \"$status\")\n{ " +
              command + "\n} 2>&1\n";
  }
  return Capture("bash -c " + ShellQuote(script) + " 2>&1 </dev/null").output;
}

TEST(DocumentedExamples, TheUserUpdateExampleRunsAsShown) {
  const std::string page = tsupport::ReadFile(kSource / "docs" / "user-update.md");
  const std::string session = FencedBlockWith(page, "$ eeprom-station update");
  ASSERT_FALSE(session.empty()) << "docs/user-update.md shows no run of eeprom-station update";

  tsupport::ScratchDir scratch("docs_test", tsupport::ScratchDir::Cwd::kStay);
  // The page's `eeprom-station` is the one this build made.
  fs::create_directories(scratch / "bin");
  fs::create_symlink(EEPROM_STATION_PATH, scratch / "bin" / "eeprom-station");
  const fs::path folder = scratch / "update";
  EXPECT_EQ(Replay(session, scratch / "bin", {{"/tmp/update", folder.string()}}), session);

  // The update wrote the example's image into the camera the page names.
  const std::string image = tsupport::ReadFile(folder / "image.bin");
  ASSERT_EQ(image.size(), 4096u);
  EXPECT_EQ(tsupport::ReadFile(folder / "UpdateCamera" / "eeprom.bin").substr(0, image.size()),
            image);
}

// The man page's text with troff's escaped hyphens as the plain ones the help prints.
std::string ManPageText() {
  return ReplaceAll(tsupport::ReadFile(kSource / "docs" / "eeprom-station.1"), "\\-", "-");
}

std::set<std::string> LongOptions(const std::string& help) {
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z0-9-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  return options;
}

// The commands of the help's "Subcommands:" list, one per line, each the line's first word.
std::vector<std::string> Subcommands(const std::string& help) {
  std::vector<std::string> commands;
  bool inside = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Subcommands:") {
      inside = true;
    } else if (inside && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (inside && line.empty()) {
      inside = false;
    }
  }
  return commands;
}

bool MentionsOption(const std::string& text, const std::string& option) {
  return std::regex_search(text, std::regex("(^|[^-a-z0-9])" + option + "($|[^-a-z0-9])"));
}

TEST(StationManPage, NamesEveryCommandAndOptionTheStationOffers) {
  const std::string man = ManPageText();
  ASSERT_FALSE(man.empty()) << "docs/eeprom-station.1 was not found";
  const std::string station = ShellQuote(EEPROM_STATION_PATH);

  const Captured top = Capture(station + " --help");
  ASSERT_EQ(top.status, 0) << top.output;
  const std::vector<std::string> commands = Subcommands(top.output);
  ASSERT_THAT(commands, ::testing::IsSupersetOf({"factory", "update"})) << top.output;
  for (const std::string& option : LongOptions(top.output))
    EXPECT_TRUE(MentionsOption(man, option)) << "the man page does not name " << option;

  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_THAT(man, ::testing::HasSubstr("\n.TP\n.B " + command + "\n"))
        << "the man page's COMMANDS do not describe " << command;
    const Captured help = Capture(station + " " + command + " --help");
    ASSERT_EQ(help.status, 0) << help.output;
    const std::set<std::string> options = LongOptions(help.output);
    // Every job command takes a camera; the report reads only the results store.
    if (command != "report") {
      EXPECT_THAT(options, ::testing::Contains("--camera")) << help.output;
    }
    for (const std::string& option : options)
      EXPECT_TRUE(MentionsOption(man, option)) << "the man page does not name " << option;
  }
}

TEST(StationManPage, FormatsWithoutWarnings) {
  const std::string page = ShellQuote((kSource / "docs" / "eeprom-station.1").string());
  // -ww: every warning groff knows; the page's text goes to standard output, warnings after it.
  const Captured run = Capture("groff -man -Tutf8 -ww " + page + " 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  // Plain text: no overstriking for bold and underlined words; spaces as one.
  const Captured text = Capture("groff -man -Tascii -P-cbou -ww " + page + " 2>/dev/null");
  const std::string plain = std::regex_replace(text.output, std::regex("[ \n]+"), " ");
  EXPECT_THAT(plain, ::testing::HasSubstr("NAME eeprom-station - program the EEPROM"));
  EXPECT_THAT(plain, ::testing::HasSubstr("EXIT STATUS 0 The job ended with OK"));
}

}  // namespace
}  // namespace docstest
