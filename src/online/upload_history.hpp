// The upload history: "upload-history.json" in the application data directory, newest record
// first, at most 50 records written, and the three commands over it.
//
// The file is read only when it is a regular file, without an open that waits and up to a bound,
// and never under a lock: a FIFO or a device at the path is unreadable, it holds nothing up.
// Additions and clearing take one process-wide lock for their changes (an addition whose file
// changed between its read and the lock reads again). The file is replaced through a synced temporary file in the
// same directory (mode 0600: delete URLs are capabilities), and a file that cannot be parsed is
// kept aside as a dated ".corrupt" copy before a new history replaces it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "online/strict_json.hpp"

namespace pixmaron::online {

inline constexpr const char* kUploadHistoryFileName = "upload-history.json";
inline constexpr size_t kUploadHistoryLimit = 50;

struct UploadRecord {
  std::string url;
  std::optional<std::string> delete_hash;
  std::string provider;
  uint64_t timestamp = 0;

  ordered_json to_json() const;  // keys url, delete_hash, provider, timestamp
  bool operator==(const UploadRecord&) const = default;
};

// Reads a record (object or four-element array); errors in the reader's words.
Result<UploadRecord, std::string> parse_upload_record(const JNode& n);
Result<UploadRecord, std::string> parse_upload_record(const json& v);
// Reads a whole history file; an error means the document is rejected.
Result<std::vector<UploadRecord>, std::string> parse_upload_history(std::string_view text);
// The file's bytes for a history.
Result<std::string, std::string> serialize_upload_history(const std::vector<UploadRecord>& records);

// Full path of the history file; creates the application data directory.
Result<std::filesystem::path, std::string> upload_history_path();

Status add_upload_history(const UploadRecord& record);
Result<ordered_json, std::string> get_upload_history();  // an array, newest first
Status clear_upload_history();

}  // namespace pixmaron::online
