// The station's console on its own: the live bar a terminal gets and the lines anything else
// gets, written into a temporary file.
#include "station/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace station {
namespace {

std::string Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

TEST(ConsoleTest, TheLiveBarEndsAtAHundredOnlyForAJobThatEndedWell) {
  for (const bool ended_well : {true, false}) {
    SCOPED_TRACE(ended_well);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      Console console(file, /*live_bar=*/true);
      console.Show(50);
      console.Show(0);  // the jobs' own end
      console.Finish(ended_well);
    }
    const std::string half = "\r[" + std::string(20, '#') + std::string(20, '.') + "]  50%";
    const std::string empty = "\r[" + std::string(40, '.') + "]   0%";
    const std::string full = "\r[" + std::string(40, '#') + "] 100%";
    EXPECT_EQ(Written(file), half + empty + (ended_well ? full : "") + "\n");
    std::fclose(file);
  }
}

TEST(ConsoleTest, LinesAtEachNewTenthAndNoneForGoingBack) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    Console console(file, /*live_bar=*/false);
    for (const int pos : {0, 5, 10, 19, 35, 20, 99, 0}) console.Show(pos);
    console.Line("SUCCESS: done");
    console.Finish(true);
  }
  EXPECT_EQ(Written(file),
            "progress: 10%\nprogress: 30%\nprogress: 90%\nSUCCESS: done\nprogress: 100%\n");
  std::fclose(file);
}

}  // namespace
}  // namespace station
