/*
 * Keeps the list of past uploads in one JSON file in the app data directory, newest first and cut
 * to a fixed length. An addition reads and parses the file without a lock, prepares the new text,
 * then takes the lock and writes only if nothing changed in between; otherwise it starts over. The
 * change counter and the mutex are shared by adding and clearing, while reading the list uses
 * neither. Contents that cannot be parsed are moved aside by the next addition, not overwritten.
 * Records from the page and from the file pass through the same parser.
 */
#include "online/upload_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/fd_io.hpp"
#include "common/own_file.hpp"
#include "common/paths.hpp"
#include "common/random.hpp"
#include "core/command.hpp"

namespace pixmaron::online {

namespace {

std::mutex g_history_mu;
// Counts the changes this process made to the file, under the lock: an addition that read the
// file before a change of another thread reads it again. (The file's identity alone cannot tell,
// since the system may give a new file the number of one just removed.)
std::atomic<uint64_t> g_history_changes{0};

Result<std::string, std::string> read_string(const JNode& n) {
  if (n.kind != JNode::Kind::String)
    return err(with_position(invalid_type_message(n, "a string"), n));
  return n.text;
}

// Null gives an empty optional; a value of another type than string or null is still an error.
Result<std::optional<std::string>, std::string> read_opt_string(const JNode& n) {
  if (n.is_null()) return std::optional<std::string>();
  auto s = read_string(n);
  if (!s.ok()) return err(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

Result<uint64_t, std::string> read_timestamp(const JNode& n) {
  auto r = read_u64(n);
  if (!r.ok()) return err(with_position(std::move(r).error(), n));
  return r;
}

std::string os_error(int e) { return std::strerror(e); }

// A history of 50 records is a few kilobytes; a hand-made one may hold more, but not without end.
constexpr size_t kMaxHistoryBytes = 8u * 1024 * 1024;

// How often an addition starts over because another command changed the file meanwhile; each
// time, another command has finished its change.
constexpr int kAddAttempts = 1000;

// Writes through a temporary file in the same directory that is synced and renamed into place.
Status replace_file(const std::filesystem::path& path, const std::string& data) {
  // Six random bytes give 12 hex digits, which fit the 16-byte buffer with their terminator.
  uint8_t rnd[6];
  fill_random(rnd, sizeof rnd);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3],
                rnd[4], rnd[5]);
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within the same file system.
  auto tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + suffix);
  // O_EXCL makes an existing name an error instead of reusing that file, and 0600 keeps the new
  // one private to the user.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(os_error(errno));
  Status w = Ok{};
  if (!write_all(fd, data.data(), data.size())) w = err(os_error(errno));
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (w.ok() && ::fsync(fd) != 0) w = err(os_error(errno));
  // The descriptor is closed even after an error, but a close failure does not replace the earlier
  // message.
  if (::close(fd) != 0 && w.ok()) w = err(os_error(errno));
  if (w.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) w = err(os_error(errno));
  // On failure the temporary file is removed and the old history is still in place.
  if (!w.ok()) {
    ::unlink(tmp.c_str());
    return w;
  }
  // Syncing the directory makes the rename itself last through a crash. Its outcome is ignored
  // because the new file is already in place.
  int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok{};
}

// Moves an unreadable history aside as "upload-history.json.<UTC time>.corrupt".
Status keep_aside(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  // The first try has no number and later ones add "-1", "-2" and so on, for copies made within
  // the same second.
  for (int n = 0; n < 1000; n++) {
    std::string name = path.filename().string() + "." + stamp +
                       (n ? "-" + std::to_string(n) : std::string()) + ".corrupt";
    auto target = path.parent_path() / name;
    struct stat st {};
    // rename would silently replace an existing file, so taken names are skipped. lstat also
    // counts a dangling symbolic link as taken.
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), target.c_str()) != 0) return err(os_error(errno));
    return Ok{};
  }
  return err(std::string("no free name for the copy"));
}

}  // namespace

ordered_json UploadRecord::to_json() const {
  ordered_json j;
  j["url"] = url;
  // A missing hash is written as null, not left out, so that the four fields are present in each
  // record.
  j["delete_hash"] = delete_hash ? ordered_json(*delete_hash) : ordered_json(nullptr);
  j["provider"] = provider;
  j["timestamp"] = timestamp;
  return j;
}

// Accepts an object with named fields or an array of four values in fixed order. {"url": "u",
// "provider": "p", "timestamp": 5} and ["u", null, "p", 5] give the same record. Errors carry the
// position of the offending node.
Result<UploadRecord, std::string> parse_upload_record(const JNode& n) {
  UploadRecord r;
  // Field `idx` in the order url, delete_hash, provider, timestamp (the array form's order).
  auto read_field = [&r](int idx, const JNode& v) -> Result<void, std::string> {
    if (idx == 0 || idx == 2) {
      auto s = read_string(v);
      if (!s.ok()) return err(std::move(s).error());
      (idx == 0 ? r.url : r.provider) = std::move(*s);
    } else if (idx == 1) {
      auto s = read_opt_string(v);
      if (!s.ok()) return err(std::move(s).error());
      r.delete_hash = std::move(*s);
    } else {
      auto t = read_timestamp(v);
      if (!t.ok()) return err(std::move(t).error());
      r.timestamp = *t;
    }
    return Ok{};
  };
  if (n.kind == JNode::Kind::Object) {
    bool seen[4] = {false, false, false, false};
    static const char* kKeys[4] = {"url", "delete_hash", "provider", "timestamp"};
    for (const auto& [k, v] : n.members) {
      int idx = -1;
      for (int i = 0; i < 4; i++)
        if (k == kKeys[i]) idx = i;
      // Unknown fields are ignored, which also lets them repeat.
      if (idx < 0) continue;
      if (seen[idx]) return err(with_position("duplicate field `" + k + "`", v));
      seen[idx] = true;
      if (auto f = read_field(idx, v); !f.ok()) return err(std::move(f).error());
    }
    // Index 1, delete_hash, is absent from this list because an object may omit it. The array form
    // has to give null in its place.
    for (int i : {0, 2, 3})
      if (!seen[i]) return err(with_position(std::string("missing field `") + kKeys[i] + "`", n));
    return r;
  }
  if (n.kind == JNode::Kind::Array) {
    size_t count = n.items.size();
    if (count > 4) {
      return err(with_position(
          "invalid length " + std::to_string(count) + ", expected fewer elements in array", n));
    }
    for (size_t i = 0; i < count; i++) {
      const JNode& v = n.items[i];
      if (auto f = read_field(int(i), v); !f.ok()) return err(std::move(f).error());
    }
    // Checked after the elements, so a wrong type in a short array is reported before its length.
    // An array that is too long is refused before its elements are read.
    if (count < 4) {
      return err(with_position("invalid length " + std::to_string(count) +
                                   ", expected struct UploadRecord with 4 elements",
                               n));
    }
    return r;
  }
  return err(with_position(invalid_type_message(n, "struct UploadRecord"), n));
}

Result<UploadRecord, std::string> parse_upload_record(const json& v) {
  return parse_upload_record(from_json(v));
}

// The document is {"records": [...]} or an array whose single element is the record list. One bad
// record refuses the whole history, so the result is never a partial list.
Result<std::vector<UploadRecord>, std::string> parse_upload_history(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc.ok()) return err(std::move(doc).error());
  const JNode* records = nullptr;
  if (doc->kind == JNode::Kind::Object) {
    for (const auto& [k, v] : doc->members) {
      if (k != "records") continue;
      if (records) return err(with_position("duplicate field `records`", v));
      // Points into `doc`, which has to outlive the loop over the records below.
      records = &v;
    }
    if (!records) return err(with_position("missing field `records`", *doc));
  } else if (doc->kind == JNode::Kind::Array) {
    if (doc->items.size() != 1) {
      return err(with_position(
          doc->items.empty() ? "invalid length 0, expected struct UploadHistory with 1 element"
                             : "invalid length " + std::to_string(doc->items.size()) +
                                   ", expected fewer elements in array",
          *doc));
    }
    records = &doc->items[0];
  } else {
    return err(with_position(invalid_type_message(*doc, "struct UploadHistory"), *doc));
  }
  if (records->kind != JNode::Kind::Array)
    return err(with_position(invalid_type_message(*records, "a sequence"), *records));
  std::vector<UploadRecord> out;
  out.reserve(records->items.size());
  for (const auto& item : records->items) {
    auto r = parse_upload_record(item);
    if (!r.ok()) return err(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::string, std::string> serialize_upload_history(
    const std::vector<UploadRecord>& records) {
  ordered_json doc;
  doc["records"] = ordered_json::array();
  for (const auto& r : records) doc["records"].push_back(r.to_json());
  try {
    // The strict handler throws on text that is not valid UTF-8; the catch turns that into an
    // error result before any file is touched.
    return doc.dump(2, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
}

// Creates the directory if needed, so even reading or clearing the history can create it.
Result<std::filesystem::path, std::string> upload_history_path() {
  auto dir = app_data_dir();
  if (!dir.ok()) return err(std::string("No app data dir: unknown path"));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return err("Failed to create data dir: " + ec.message());
  return *dir / kUploadHistoryFileName;
}

namespace {
// The history is shown as links in a page that holds the bridge: only web addresses are kept, never
// a javascript:, data: or file: address.
bool is_web_address(const std::string& url) {
  auto starts = [&url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}
}  // namespace

// The file is read without the lock: only a regular file is opened, without waiting and up to a
// bound, so nothing at the path can hold up the other commands. The lock only keeps additions and
// clearing from interleaving their changes of the file; readers need none, since the file is only
// ever replaced whole by a rename.
Status add_upload_history(const UploadRecord& record) {
  if (!is_web_address(record.url))
    return err(std::string("Failed to add upload history: the URL is not an http or https address"));
  auto path = upload_history_path();
  if (!path.ok()) return err(std::move(path).error());
  for (int attempt = 0; attempt < kAddAttempts; ++attempt) {
    // Taken before the read, so that a change during or after the read shows up as a different
    // count under the lock.
    uint64_t changes = g_history_changes.load();
    OwnFileRead seen = read_own_file(*path, kMaxHistoryBytes);
    // A failed read ends the addition and leaves the file alone. A refused file or one that does
    // not parse starts a new list, and a missing file simply gives an empty one.
    if (seen.state == OwnFileRead::State::Failed) return err("Failed to read history: " + seen.error);
    std::vector<UploadRecord> records;
    bool unreadable = seen.state == OwnFileRead::State::Refused;
    if (seen.read()) {
      auto parsed = valid_utf8(seen.text)
                        ? parse_upload_history(seen.text)
                        : Result<std::vector<UploadRecord>, std::string>(err(std::string("invalid UTF-8")));
      if (parsed.ok()) {
        records = std::move(*parsed);
      } else {
        unreadable = true;
      }
    }
    // The newest record goes first, so cutting the list to its limit drops the oldest ones.
    records.insert(records.begin(), record);
    if (records.size() > kUploadHistoryLimit) records.resize(kUploadHistoryLimit);
    auto text = serialize_upload_history(records);
    if (!text.ok()) return err("Failed to serialize: " + text.error());

    // Taken only after reading, parsing and serializing, so other commands wait just for the file
    // change. Starting the next attempt releases it.
    std::lock_guard lk(g_history_mu);
    // Another addition or a clear came between the read and the lock: read again.
    if (g_history_changes.load() != changes || !still_names(*path, seen)) continue;
    // Counted before the file is touched, so even a change that fails halfway makes other
    // additions read again.
    ++g_history_changes;
    if (unreadable) {
      // Has to come before replace_file, whose rename would destroy the only copy of the
      // unreadable history.
      if (auto kept = keep_aside(*path); !kept.ok()) {
        return err("Failed to write history: could not keep the unreadable history aside: " +
                   kept.error());
      }
    }
    auto w = replace_file(*path, *text);
    if (!w.ok()) return err("Failed to write history: " + w.error());
    return Ok{};
  }
  return err(std::string("Failed to write history: it kept changing while it was read"));
}

// A missing file and one that does not parse both give an empty list, while a read failure or
// invalid UTF-8 is an error. An unparsable file stays where it is; only an addition moves it.
Result<ordered_json, std::string> get_upload_history() {
  auto path = upload_history_path();
  if (!path.ok()) return err(std::move(path).error());
  OwnFileRead file = read_own_file(*path, kMaxHistoryBytes);
  ordered_json out = ordered_json::array();
  if (file.state == OwnFileRead::State::Missing) return out;
  if (!file.read()) return err("Failed to read history: " + file.error);
  if (!valid_utf8(file.text)) {
    return err(std::string("Failed to read history: stream did not contain valid UTF-8"));
  }
  auto parsed = parse_upload_history(file.text);
  if (!parsed.ok()) return out;
  for (const auto& r : *parsed) out.push_back(r.to_json());
  return out;
}

Status clear_upload_history() {
  auto path = upload_history_path();
  if (!path.ok()) return err(std::move(path).error());
  std::lock_guard lk(g_history_mu);
  // Makes an addition that read the old list start over, so it cannot bring the cleared records
  // back.
  ++g_history_changes;
  struct stat st {};
  // lstat and unlink both act on the name itself, so a symbolic link is removed and its target
  // kept. A history that does not exist counts as cleared.
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok{};
    return err("Failed to clear history: " + os_error(errno));
  }
  if (::unlink(path->c_str()) != 0) return err("Failed to clear history: " + os_error(errno));
  return Ok{};
}

// Answers nothing for a valid record and the parser's message for a bad one.
PIXMARON_RECORD_READER("UploadRecord", [](const json& v) -> std::optional<std::string> {
  auto r = parse_upload_record(v);
  if (r.ok()) return std::nullopt;
  return r.error();
});

PIXMARON_COMMAND(add_upload_history) {
  auto record = parse_upload_record(ctx.record("record"));
  if (!record.ok()) return err(json(record.error()));
  auto r = add_upload_history(*record);
  if (!r.ok()) return err(json(r.error()));
  return json(nullptr);
}

PIXMARON_COMMAND(get_upload_history) {
  auto r = get_upload_history();
  if (!r.ok()) return err(json(r.error()));
  return std::move(*r);
}

PIXMARON_COMMAND(clear_upload_history) {
  auto r = clear_upload_history();
  if (!r.ok()) return err(json(r.error()));
  return json(nullptr);
}

}  // namespace pixmaron::online
