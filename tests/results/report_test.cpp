// The yield report and a camera's history, byte for byte, from rows made by hand.
#include "results/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

results::JobRecord Row(const std::string& day, const std::string& host, const std::string& family,
                       const std::string& image, const std::string& result,
                       const std::string& reason) {
  results::JobRecord r;
  r.id = "id-" + day + host + family + image + result + reason;
  r.host = host;
  r.tool_version = "1.17";
  r.command = "factory";
  r.family = family;
  r.image_name = image;
  r.image_sha256 = image == "a.bin" ? "aaaaaaaaaaaaaaaa11" : "bbbbbbbbbbbbbbbb22";
  r.image_size = 4096;
  r.result = result;
  r.reason = reason;
  r.detail = reason == "ok" ? "written and verified" : "compare failed at 0x0010";
  r.started_at = day + "T08:00:00.000Z";
  r.ended_at = day + "T08:00:03.000Z";
  r.serial = "CAM-1";
  return r;
}

std::vector<results::JobRecord> Rows() {
  return {
      Row("2026-12-12", "line-1", "cyl", "a.bin", "OK", "ok"),
      Row("2026-12-12", "line-1", "cyl", "a.bin", "NG", "compare"),
      Row("2026-12-12", "line-2", "arn", "b.bin", "OK", "ok"),
      Row("2026-12-13", "line-2", "arn", "b.bin", "NG", "write"),
      Row("2026-12-13", "line-2", "arn", "b.bin", "NG", "compare"),
      Row("2026-12-13", "line-1", "cyl", "a.bin", "NG", "compare"),
      Row("2026-12-13", "line-1", "", "a.bin", "SUCCESS", "ok"),
  };
}

TEST(YieldReport, CountsJobsOkAndTheReasonsOfTheOthersPerGroup) {
  const struct {
    results::GroupBy by;
    std::string text;
  } cases[] = {
      {results::GroupBy::kDay,
       "day         jobs  ok  ng  yield  NG reasons\n"
       "2026-12-12     3   2   1  66.7%  compare 1\n"
       "2026-12-13     4   1   3  25.0%  compare 2, write 1\n"
       "total          7   3   4  42.9%  compare 3, write 1\n"},
      {results::GroupBy::kFamily,
       "family  jobs  ok  ng   yield  NG reasons\n"
       "(none)     1   1   0  100.0%\n"
       "arn        3   1   2   33.3%  compare 1, write 1\n"
       "cyl        3   1   2   33.3%  compare 2\n"
       "total      7   3   4   42.9%  compare 3, write 1\n"},
      {results::GroupBy::kImage,
       "image               jobs  ok  ng  yield  NG reasons\n"
       "a.bin aaaaaaaaaaaa     4   2   2  50.0%  compare 2\n"
       "b.bin bbbbbbbbbbbb     3   1   2  33.3%  compare 1, write 1\n"
       "total                  7   3   4  42.9%  compare 3, write 1\n"},
      {results::GroupBy::kStation,
       "station  jobs  ok  ng  yield  NG reasons\n"
       "line-1      4   2   2  50.0%  compare 2\n"
       "line-2      3   1   2  33.3%  compare 1, write 1\n"
       "total       7   3   4  42.9%  compare 3, write 1\n"},
      {results::GroupBy::kReason,
       "reason   jobs  ok  ng   yield  NG reasons\n"
       "compare     3   0   3    0.0%  compare 3\n"
       "ok          3   3   0  100.0%\n"
       "write       1   0   1    0.0%  write 1\n"
       "total       7   3   4   42.9%  compare 3, write 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(results::FormatYield(results::Summarize(Rows(), c.by), results::Format::kText),
              c.text)
        << results::GroupByWord(c.by);
  }
}

TEST(YieldReport, AsCsvQuotesWhatNeedsItAndEndsLinesAsRfc4180Says) {
  std::vector<results::JobRecord> rows = Rows();
  rows[0].image_name = "line \"A\", rev 2.bin";
  EXPECT_EQ(results::FormatYield(results::Summarize(rows, results::GroupBy::kImage),
                                 results::Format::kCsv),
            "image,jobs,ok,ng,yield,ng_reasons\r\n"
            "a.bin aaaaaaaaaaaa,3,1,2,0.3333,compare=2\r\n"
            "b.bin bbbbbbbbbbbb,3,1,2,0.3333,compare=1;write=1\r\n"
            "\"line \"\"A\"\", rev 2.bin aaaaaaaaaaaa\",1,1,0,1.0000,\r\n");
}

TEST(YieldReport, AsJsonHasEveryGroupAndTheTotal) {
  EXPECT_EQ(results::FormatYield(results::Summarize(Rows(), results::GroupBy::kDay),
                                 results::Format::kJson),
            "{\"by\":\"day\",\"groups\":["
            "{\"group\":\"2026-12-12\",\"jobs\":3,\"ok\":2,\"ng\":1,\"yield\":0.6666666666666666,"
            "\"reasons\":{\"compare\":1}},"
            "{\"group\":\"2026-12-13\",\"jobs\":4,\"ok\":1,\"ng\":3,\"yield\":0.25,"
            "\"reasons\":{\"compare\":2,\"write\":1}}],"
            "\"total\":{\"jobs\":7,\"ok\":3,\"ng\":4,\"yield\":0.42857142857142855,"
            "\"reasons\":{\"compare\":3,\"write\":1}}}\n");
}

TEST(YieldReport, OfNoRowsIsAnEmptyTableNotAnError) {
  const results::YieldReport empty = results::Summarize({}, results::GroupBy::kDay);
  EXPECT_EQ(results::FormatYield(empty, results::Format::kText),
            "day    jobs  ok  ng  yield  NG reasons\n"
            "total     0   0   0      -\n");
  EXPECT_EQ(results::FormatYield(empty, results::Format::kCsv),
            "day,jobs,ok,ng,yield,ng_reasons\r\n");
  EXPECT_EQ(results::FormatYield(empty, results::Format::kJson),
            "{\"by\":\"day\",\"groups\":[],\"total\":{\"jobs\":0,\"ok\":0,\"ng\":0,\"yield\":null,"
            "\"reasons\":{}}}\n");
}

TEST(CameraHistory, ListsTheCamerasJobsInTheirOrder) {
  std::vector<results::JobRecord> rows = {Rows()[1], Rows()[0]};
  rows[0].address = 16;
  rows[0].expected = "5a";
  rows[0].found = "a5";
  rows[0].gang_index = 2;
  EXPECT_EQ(results::FormatHistory("CAM-1", rows, results::Format::kText),
            "started (UTC)             station  command  family  image               result  "
            "reason   detail\n"
            "2026-12-12T08:00:00.000Z  line-1   factory  cyl     a.bin aaaaaaaaaaaa  NG      "
            "compare  compare failed at 0x0010\n"
            "2026-12-12T08:00:00.000Z  line-1   factory  cyl     a.bin aaaaaaaaaaaa  OK      "
            "ok       written and verified\n");
  const std::string csv = results::FormatHistory("CAM-1", rows, results::Format::kCsv);
  EXPECT_THAT(csv, ::testing::StartsWith(
                       "id,host,tool_version,command,gang_index,family,device_path,bus_port,vid,"
                       "pid,serial,image_name,image_size,image_sha256,result,reason,detail,"
                       "address,expected,found,requests,started_at,ended_at,session_log\r\n"));
  EXPECT_THAT(csv, ::testing::HasSubstr(
                       ",1.17,factory,2,cyl,,,,,CAM-1,a.bin,4096,aaaaaaaaaaaaaaaa11,NG,compare,"
                       "compare failed at 0x0010,16,5a,a5,0,2026-12-12T08:00:00.000Z,"
                       "2026-12-12T08:00:03.000Z,\r\n"));
  const std::string json = results::FormatHistory("CAM-1", rows, results::Format::kJson);
  EXPECT_THAT(json, ::testing::StartsWith("{\"serial\":\"CAM-1\",\"jobs\":[{\"id\":"));
  EXPECT_THAT(json, ::testing::HasSubstr("\"gang_index\":2,\"family\":\"cyl\",\"device_path\":"
                                         "null,\"bus_port\":null,\"vid\":null"));
  EXPECT_THAT(json, ::testing::HasSubstr("\"address\":16,\"expected\":\"5a\",\"found\":\"a5\""));
}

}  // namespace
