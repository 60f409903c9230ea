/*
 * Builds and cleans the values a JobRecord carries: a random record id, timestamps as sortable UTC
 * text, and text repaired into valid UTF-8 before it is stored. MakeTextValid runs each string
 * field through ValidUtf8, and EndedWell is the test of a good result that the yield report counts
 * by.
 */
#include "results/job_record.h"

#include <array>
#include <cstdio>
#include <random>

namespace results {

std::string NewRecordId() {
  // random_device draws from the system's entropy source: two stations starting in the same
  // microsecond still make different ids.
  std::random_device device;
  std::array<uint8_t, 16> bytes{};
  // Four draws of 32 bits fill the 16 bytes, each word's lowest byte first.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4 dashes
    // fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string UtcText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(when);
  // floor rather than a cast, so a time before the epoch still falls in the day that contains it
  // and the remainder below stays non-negative.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  // The time within the day: for example 29702123 ms splits into 08:15:02.123.
  const hh_mm_ss<milliseconds> time{ms - day};
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()),
                int(time.subseconds().count()));
  return text;
}

std::string ValidUtf8(std::string_view text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    // Bytes below 0x80 are ASCII and copied as they are.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, min = 0x10000, code = c & 0x07;
    }
    // A sequence cut short by the end of the text is invalid too.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds its low six bits to the code point.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
    if (valid && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // Only the first byte is replaced and the scan resumes at the next one: in the bytes 61 C3
      // 28 the 61 is copied, C3 replaced and 28 kept; E0 80 80 decodes to 0, below 0x800, and
      // gives three replacements.
      ++i;
    }
  }
  return out;
}

void MakeTextValid(JobRecord* record) {
  // Each string field of JobRecord is listed; the numeric fields need no repair. A new text field
  // is cleaned only once it is added here.
  for (std::string* field :
       {&record->id, &record->host, &record->tool_version, &record->command, &record->family,
        &record->device_path, &record->bus_port, &record->serial, &record->image_name,
        &record->image_sha256, &record->result, &record->reason, &record->detail, &record->expected,
        &record->found, &record->started_at, &record->ended_at, &record->session_log}) {
    *field = ValidUtf8(*field);
  }
}

bool EndedWell(const JobRecord& record) {
  // An exact, case-sensitive match: NG, ERROR, an empty result and anything else count as not
  // ended well.
  return record.result == "OK" || record.result == "SUCCESS";
}

}  // namespace results
