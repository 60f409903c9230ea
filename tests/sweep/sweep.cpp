/*
 * Builds the standard job cases and sweeps each one across its faults. SweepCase first runs a case
 * with no fault under default bounds. From that clean run it derives both the fault list
 * (FaultsFor: failing each request in turn, plus read flips and reply counts for jobs that read
 * memory back) and tighter bounds for the faulted runs. Each run is judged by Check and tallied
 * into per-case sums and the shared Totals, which PrintTotals prints as a table and a count of
 * endings. Pattern makes the image and old-memory bytes reproducible.
 */
#include "sweep.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "checks.h"

namespace sweep {

namespace {

// The unit that page and block reads deliver; RoundUp turns 80 into 96, 100 into 128 and leaves 96
// as 96.
constexpr uint32_t kPage = 32;
// The longest wait any job makes by design: 3 s after a restart request and 120 tries 1 s
// apart. A run may take that much longer than its clean run, and no more.
constexpr uint64_t kLongestWaitUs = (3000ull + 120ull * 1000ull) * 1000ull;

// (n + 31) / 32 * 32: for 100, 131 / 32 = 4, giving 128.
uint32_t RoundUp(uint32_t n) {
  return (n + kPage - 1) / kPage * kPage;
}

// A camera that was programmed before: another image with a valid signature.
std::vector<uint8_t> OldContent(uint32_t n) {
  // Its seed, 99, is none of the seeds MakeCase gives the standard images (80, 87, 96, 103, 114).
  std::vector<uint8_t> old = Pattern(n, 99);
  old[0] = 0xAA;
  old[1] = 0x55;
  return old;
}

// Appends the pairs in the given order; count ends equal to the number of pairs.
config::CommandList Commands(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
  config::CommandList list;
  for (const auto& [address, value] : entries) {
    list.address[list.count] = address;
    list.value[list.count] = value;
    ++list.count;
  }
  return list;
}

// The name reads like "user Bex 80 B" plus any variant. The image seed is family * 7 + length, so
// user and factory cases of the same family and length share the same image. The old 256 bytes go
// into the family's memory kind only.
JobCase MakeCase(Face face, Family family, uint32_t length, std::string variant) {
  JobCase c;
  c.face = face;
  c.family = family;
  c.name = std::string(FaceName(face)) + " " + FamilyName(family) + " " + std::to_string(length) +
           " B" + (variant.empty() ? "" : " " + variant);
  c.image = Pattern(length, static_cast<uint32_t>(family) * 7 + length);
  if (IsEepromFamily(family)) {
    c.old_eeprom = OldContent(256);
  } else {
    c.old_flash = OldContent(256);
  }
  c.run = StandardJob(face, family);
  return c;
}

// Verify only, against a camera whose memory holds the image except one byte: no fault may
// turn that into a success. The flash image has a block of zeros (padding, as images have),
// the wrong byte in it.
JobCase VerifyOnlyOnAWrongCamera(Face face, Family family) {
  // The memory starts as the image and differs only at byte 50 (EEPROM) or 40 (flash), so any
  // success is a false one. compare_times 2 gives the job a second comparison that must also see
  // the byte.
  const uint32_t length = family == Family::kCyl ? 100 : 96;
  JobCase c = MakeCase(face, family, length, "verify only, one byte wrong in memory");
  c.need_write = 0;
  c.compare_times = 2;
  c.clean_succeeds = false;
  uint32_t wrong = 50;
  if (IsEepromFamily(family)) {
    // As a write leaves it: the signature in the image's first bytes.
    c.image[0] = 0xAA;
    c.image[1] = 0x55;
  } else {
    std::fill(c.image.begin() + 32, c.image.begin() + 64, 0);
    wrong = 40;
  }
  std::vector<uint8_t> memory = c.image;
  // Not the inverse of the image byte, so a read flip cannot make it look right.
  memory[wrong] ^= 0x5A;
  (IsEepromFamily(family) ? c.old_eeprom : c.old_flash) = memory;
  return c;
}

// k counts from 1 here, so request k is clean.requests[k - 1]; k = 0 or a k past the clean run
// names nothing.
std::string FailedRequestNote(const RunRecord& clean, uint64_t k) {
  if (k == 0 || k > clean.requests.size()) return "";
  return " (" + Describe(clean.requests[k - 1]) + ")";
}

// Gives, e.g., "factory OK, image in memory". totals->endings counts runs under each such key.
std::string EndingKey(const JobCase& job, const Verdict& verdict, const RunRecord& run) {
  std::string key = std::string(FaceName(job.face)) + " " + verdict.ending;
  return key + (run.holds_image ? ", image in memory" : ", image not in memory");
}

// Gathers every visible trace of a run into one line for a failure report: non-empty factory
// result texts, boxes, the result log, the return value and the request count.
std::string Shown(const JobCase& job, const RunRecord& run) {
  std::string out;
  if (job.face == Face::kFactory) {
    for (const ViewCall& call : run.view) {
      if (call.kind == ViewCall::kResult && !call.text.empty()) out += "result " + call.text + "; ";
    }
  }
  for (const Box& box : run.boxes) out += box.caption + " box \"" + box.text + "\"; ";
  if (!run.result_log.empty()) out += "Result.log \"" + run.result_log + "\"; ";
  return out + "returned " + std::to_string(run.result) + "; " +
         std::to_string(run.requests.size()) + " requests";
}

}  // namespace

// The same n and seed always give the same bytes. Each byte is bits 16..23 of the next state of a
// 32-bit linear congruential sequence, with unsigned wrap-around.
std::vector<uint8_t> Pattern(uint32_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 7u;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// Per face, Arn and Bex get five cases each and Cyl gets five, followed by a verify-only and a
// write-only case for each of the three families: 21 cases per face, 42 in all.
std::vector<JobCase> StandardCases() {
  std::vector<JobCase> cases;
  const config::CommandList pre = Commands({{0x9000, 0x01}, {0xFFFF, 2}, {0x9001, 0x02}});
  const config::CommandList post = Commands({{0x9002, 0x03}});
  for (Face face : {Face::kFactory, Face::kUser}) {
    for (Family family : {Family::kArn, Family::kBex}) {
      cases.push_back(MakeCase(face, family, 96, ""));
      cases.push_back(MakeCase(face, family, 80, ""));
      JobCase tunnel = MakeCase(face, family, 96, "tunnel form");
      tunnel.camera_keys = "Topology=0";
      cases.push_back(tunnel);
      JobCase rounds = MakeCase(face, family, 80,
                                face == Face::kFactory ? "2 rounds, recover, erase, command lists"
                                                       : "2 attempts, erase, command lists");
      rounds.compare_times = 2;
      rounds.recover = face == Face::kFactory ? 1 : 0;
      rounds.erase = 1;
      rounds.cmd = pre;
      rounds.postcmd = post;
      cases.push_back(rounds);
      // A byte that reads wrong in the first pass (factory: both rounds, then the rewrite) or
      // the first attempt (user), so that every request of the later pass fails in turn too.
      JobCase again = rounds;
      again.name = std::string(FaceName(face)) + " " + FamilyName(family) + " 80 B " +
                   (face == Face::kFactory ? "recovering by a rewrite" : "passing at attempt 2") +
                   ", byte 40 reads wrong " + (face == Face::kFactory ? "twice" : "once");
      again.base_faults = face == Face::kFactory ? "EepromReadFlips=40:2" : "EepromReadFlips=40:1";
      cases.push_back(again);
    }
    cases.push_back(MakeCase(face, Family::kCyl, 100, ""));
    JobCase restart = MakeCase(face, Family::kCyl, 100, "restart");
    restart.camera_keys = "B007=1";
    cases.push_back(restart);
    JobCase tunnel = MakeCase(face, Family::kCyl, 100, "tunnel form");
    tunnel.camera_keys = "Topology=0";
    cases.push_back(tunnel);
    JobCase budget = MakeCase(face, Family::kCyl, 100, "3 mismatches allowed, command lists");
    budget.compare_times = 3;
    budget.cmd = pre;
    budget.postcmd = post;
    cases.push_back(budget);
    // Copies budget, keeping compare_times 3 and both command lists.
    JobCase spent = budget;
    spent.name = std::string(FaceName(face)) + " Cyl 100 B 3 mismatches allowed, byte 40 reads " +
                 "wrong twice";
    spent.base_faults = "FlashReadFlips=40:2";
    cases.push_back(spent);
    for (Family family : {Family::kArn, Family::kBex, Family::kCyl}) {
      cases.push_back(VerifyOnlyOnAWrongCamera(face, family));
      // Write only: nothing reads the memory back, so every failed write must show in the
      // ending by itself.
      const uint32_t length = family == Family::kCyl ? 100 : 96;
      JobCase write_only = MakeCase(face, family, length, "write only, command lists");
      write_only.need_compare = 0;
      write_only.cmd = pre;
      write_only.postcmd = post;
      cases.push_back(write_only);
    }
  }
  return cases;
}

// First comes one fault for each request of the clean run. A job that compares also gets a single
// flip for each delivered byte, always-wrong flips at up to six addresses (the set drops
// duplicates), and, for flash, a set of reply counts. For an 80-byte Bex image, 96 bytes are
// delivered, so flips also reach the padding at 80..95 and the always set is {0, 1, 2, 40, 79,
// 95}; for Arn, 79 appears twice, leaving five.
std::vector<Fault> FaultsFor(const JobCase& job, const RunRecord& clean) {
  std::vector<Fault> faults;
  for (uint64_t k = 1; k <= clean.requests.size(); ++k) {
    const std::string key = "FailCalls=" + std::to_string(k);
    faults.push_back({key + FailedRequestNote(clean, k), key, false});
  }
  // A job that never reads the memory cannot see a byte that reads wrong.
  if (job.need_compare == 0) return faults;

  const bool eeprom = IsEepromFamily(job.family);
  const std::string flips = eeprom ? "EepromReadFlips=" : "FlashReadFlips=";
  const uint32_t length = static_cast<uint32_t>(job.image.size());
  // Byte reads deliver the image's bytes; page and block reads whole 32-byte units.
  const uint32_t delivered = job.family == Family::kArn ? length : RoundUp(length);
  for (uint32_t a = 0; a < delivered; ++a) {
    const std::string key = flips + std::to_string(a) + ":1";
    faults.push_back({key, key, false});
  }
  std::set<uint32_t> always = {0, 1, 2, length / 2, length - 1, delivered - 1};
  for (uint32_t a : always) {
    const std::string key = flips + std::to_string(a) + ":-1";
    // Only addresses inside the image set always_wrong_image_byte; a byte past the image's end is
    // not part of the image.
    faults.push_back({key, key, a < length});
  }
  if (!eeprom) {
    for (int count : {0, 1, 16, 31, 33, 255}) {
      const std::string key = "FlashReplyCount=" + std::to_string(count);
      faults.push_back({key, key, false});
    }
  }
  return faults;
}

// The clean run's request count and virtual time set the faulted runs' bounds: four times the
// requests plus 1000, and the clean time plus the longest designed wait. For example, 250 clean
// requests give a bound of 2000.
void SweepCase(Harness& harness, const JobCase& job, const SweepOptions& options, std::ostream& out,
               Totals* totals) {
  CaseTotals sums;
  sums.name = job.name;
  size_t shown = 0;

  auto account = [&](const Fault& fault, const RunRecord& run, const Verdict& verdict) {
    ++sums.runs;
    if (verdict.success) {
      ++sums.successes;
    } else {
      ++sums.failures;
    }
    if (verdict.false_success) ++sums.false_successes;
    ++totals->endings[EndingKey(job, verdict, run)];
    if (options.verbose) {
      out << job.name << ": " << (fault.label.empty() ? "clean" : fault.label) << ": "
          << verdict.ending << ", " << run.memory << "\n";
    }
    if (verdict.violations.empty()) return;
    ++sums.failed;
    // shown counts every failed run, printed or not, so the note after the loop can say how many
    // were left out.
    if (shown++ >= options.shown_per_case) return;
    out << "FAILED " << job.name << ", " << (fault.label.empty() ? "clean run" : fault.label)
        << ":\n  shown: " << Shown(job, run) << "\n  memory: " << run.memory << "\n";
    for (const std::string& v : verdict.violations) out << "  - " << v << "\n";
  };

  const Bounds generous;
  const Fault none{"", "", false};
  const RunRecord clean = harness.Run(job, none, generous, job.name + ": clean");
  Verdict clean_verdict = Check(job, none, clean);
  // A clean run that does not end as clean_succeeds expects is a violation, added only when Check
  // found none, so the run is already marked failed either way.
  if (clean_verdict.success != job.clean_succeeds && clean_verdict.violations.empty()) {
    clean_verdict.violations.push_back("the clean run ended " + clean_verdict.ending);
  }
  account(none, clean, clean_verdict);

  Bounds bounds;
  bounds.requests = 4 * clean.requests.size() + 1000;
  bounds.virtual_us = clean.virtual_us + kLongestWaitUs;
  for (const Fault& fault : FaultsFor(job, clean)) {
    const RunRecord run = harness.Run(job, fault, bounds, job.name + ": " + fault.label);
    account(fault, run, Check(job, fault, run));
  }
  if (shown > options.shown_per_case) {
    out << "  ... and " << (shown - options.shown_per_case) << " more failed runs of " << job.name
        << "\n";
  }

  // Only runs, failures and false successes are added here; endings were counted run by run in
  // account.
  totals->runs += sums.runs;
  totals->failed += sums.failed;
  totals->false_successes += sums.false_successes;
  totals->cases.push_back(sums);
}

// The name column is padded to 70 characters. A longer name pushes the counts right, and snprintf
// cuts any line longer than 255 characters.
void PrintTotals(const Totals& totals, std::ostream& out) {
  char line[256];
  std::snprintf(line, sizeof(line), "%-70s %6s %6s %6s %6s %6s\n", "case", "runs", "ok", "not ok",
                "false", "failed");
  out << line;
  for (const CaseTotals& c : totals.cases) {
    std::snprintf(line, sizeof(line), "%-70s %6llu %6llu %6llu %6llu %6llu\n", c.name.c_str(),
                  static_cast<unsigned long long>(c.runs),
                  static_cast<unsigned long long>(c.successes),
                  static_cast<unsigned long long>(c.failures),
                  static_cast<unsigned long long>(c.false_successes),
                  static_cast<unsigned long long>(c.failed));
    out << line;
  }
  out << "\nendings by kind:\n";
  for (const auto& [kind, count] : totals.endings) {
    std::snprintf(line, sizeof(line), "  %7llu  %s\n", static_cast<unsigned long long>(count),
                  kind.c_str());
    out << line;
  }
  // passed is runs minus failed, where failed counts runs with at least one violation.
  out << "\nruns: " << totals.runs << "\nfalse successes: " << totals.false_successes << "\n"
      << (totals.runs - totals.failed) << " passed, " << totals.failed << " failed\n";
}

}  // namespace sweep
