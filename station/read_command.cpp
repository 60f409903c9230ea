// `eeprom-station read`: a camera's memory into a file, with only the requests the family's
// compare sends (jobs/read_back.h).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/binding.h"
#include "diag/notes.h"
#include "diag/outcome.h"
#include "family/family.h"
#include "jobs/read_back.h"
#include "os/file.h"
#include "station/commands.h"
#include "station/session_log_file.h"

namespace station {

namespace {

int Refuse(const StationContext& context, const std::string& text) {
  diag::outcome::Record(diag::outcome::Reason::kSettings, text);
  StationError(context, text);
  return kExitNoJob;
}

// The file a read goes into: made beside FILE before the camera is touched, so that a folder
// nobody may write into is known before the read, and renamed over FILE only once it holds the
// whole read: FILE is either what it was or the whole read, never a part of it.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {}
  ~OutputFile() {
    file_ = os::File();
    if (!temp_.empty()) os::RemoveFile(temp_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int Open(std::string* error) {
    const std::filesystem::path target(path_);
    const std::string prefix =
        (target.parent_path() / ("." + target.filename().string() + ".")).string();
    if (const int code = os::MakeTemporary(prefix, &file_, &temp_); code != 0) {
      *error = diag::SystemErrorText(code);
      temp_.clear();
      return 0;
    }
    // The mode a file made by the shell would have, not the private one of a temporary file.
    if (const int code = os::SetDefaultMode(file_); code != 0) {
      *error = diag::SystemErrorText(code);
      return 0;
    }
    return 1;
  }

  int Commit(const std::vector<uint8_t>& bytes, std::string* error) {
    int failure = os::WriteAll(file_, bytes.data(), bytes.size());
    if (failure == 0) failure = os::Sync(file_);
    const int close_failure = file_.Close();
    if (failure == 0) failure = close_failure;
    // Replaces an existing FILE also on Windows, where rename() would refuse.
    if (failure == 0) failure = os::RenameOver(temp_, path_);
    if (failure != 0) {
      *error = diag::SystemErrorText(failure);
      return 0;
    }
    temp_.clear();
    return 1;
  }

 private:
  std::string path_;
  std::string temp_;
  os::File file_;
};

}  // namespace

int RunReadCommand(const StationContext& context) {
  const family::FamilyInfo* info = family::FindStationWord(context.family);
  if (info == nullptr) return Refuse(context, "unknown family \"" + context.family + "\"");
  if (context.report) context.report->family = FamilyName(family::ChipType(info->id));
  const uint64_t size = info->image.max;
  const uint64_t offset = context.read_offset;
  const uint64_t length =
      context.read_length ? *context.read_length : size - std::min(offset, size);
  if (offset >= size || length == 0 || offset + length > size) {
    return Refuse(context, "--offset " + std::to_string(offset) + " and --length " +
                               std::to_string(length) + " do not lie within the memory (" +
                               std::to_string(size) + " bytes)");
  }
  // Only a regular file is replaced: a FIFO, a device or a folder is not a place for a dump.
  std::error_code ec;
  const auto kind = std::filesystem::status(context.out_file, ec).type();
  if (kind != std::filesystem::file_type::not_found &&
      kind != std::filesystem::file_type::regular) {
    return Refuse(context, "--out " + context.out_file + " is not a regular file");
  }
  for (const GuardedFile& guarded : context.guarded) {
    if (SameFile(context.out_file, guarded.path)) {
      return Refuse(context, "--out " + context.out_file + " would replace " + guarded.what);
    }
  }
  if (!context.sim_folder.empty() && InFolder(context.out_file, context.sim_folder)) {
    return Refuse(context, "--out " + context.out_file +
                               " would be written into the simulated camera folder");
  }

  OutputFile output(context.out_file);
  std::string error;
  if (!output.Open(&error)) {
    return Refuse(context, "--out " + context.out_file + " cannot be written: " + error);
  }

  camera::CoInitialize();
  if (!camera::BindCamera()) {
    camera::CoUninitialize();
    if (context.progress) context.progress->Finish(false);
    if (context.report) context.report->result = "NG";
    return kExitJobFailed;
  }
  std::vector<uint8_t> bytes;
  const int read = jobs::ReadMemory(*info, static_cast<uint32_t>(offset),
                                    static_cast<uint32_t>(length), &bytes, [&](uint32_t done) {
                                      if (context.progress) {
                                        context.progress->Show(jobs::steps::ProgressPos(
                                            done, static_cast<uint32_t>(length), 100, 0));
                                      }
                                    });
  camera::ReleaseCamera();
  camera::CoUninitialize();
  const bool written = read != 0 && output.Commit(bytes, &error) != 0;
  if (read != 0 && !written) {
    diag::outcome::Record(diag::outcome::Reason::kRead,
                          "the read could not be written to " + context.out_file + ": " + error);
  }
  if (context.progress) context.progress->Finish(written);
  if (context.report) {
    context.report->result = written ? "OK" : "NG";
    char from[16];
    std::snprintf(from, sizeof from, "0x%04x", static_cast<unsigned>(offset));
    context.report->ok_detail =
        "read " + std::to_string(length) + " bytes from " + from + " into " + context.out_file;
  }
  return written ? kExitOk : kExitJobFailed;
}

}  // namespace station
