/*
 * Runs the two updater operations on detached threads, so network and disk work stay off the
 * calling thread. A check downloads the feed, compares its version with the running one and keeps
 * a newer release in g_found; an install works on a copy of that release, so a successful check
 * has to come first. The install goes through download, signature check, version check and file
 * replacement in that order, and the first failure rejects the request. g_mu guards g_found and
 * g_installing, which the operations share. The package stays in memory throughout, so the bytes
 * that were checked are the bytes that get written.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "config/app_config.hpp"
#include "config/build_stamp.hpp"
#include "shell/app.hpp"
#include "shell/executable.hpp"
#include "shell/minisign.hpp"

namespace pixmaron::shell::updater {

namespace {

constexpr size_t kMaxManifestBytes = 1024 * 1024;
constexpr size_t kMaxPackageBytes = 512 * 1024 * 1024;
constexpr const char* kProgressEvent = "updater-progress";
constexpr const char* kNoUpdater = "No updater is available in this build";

// State of one transfer, handed to on_write through curl's user pointer. It can live on fetch's
// stack because curl_easy_perform returns only when the transfer is over.
struct Fetch {
  std::vector<uint8_t> body;
  size_t limit = 0;
  bool too_large = false;
  CURL* curl = nullptr;
  std::function<void(std::optional<uint64_t>)> on_start;
  std::function<void(size_t)> on_chunk;
  bool started = false;
};

// curl calls this for each piece of the body; returning anything other than the piece's length
// aborts the transfer.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  size_t len = size * n;
  // The length is known only once the headers have arrived, so it is read at the first piece; curl
  // gives -1 when the server announced none.
  if (!f->started) {
    f->started = true;
    curl_off_t total = -1;
    curl_easy_getinfo(f->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (f->on_start) f->on_start(total >= 0 ? std::optional<uint64_t>(total) : std::nullopt);
  }
  // Tested before the append, so body never grows past limit: with a limit of 1,048,576 and
  // 1,048,000 bytes held, a piece of 576 fits and one of 577 ends the transfer.
  if (f->body.size() + len > f->limit) {
    f->too_large = true;
    return 0;
  }
  f->body.insert(f->body.end(), data, data + len);
  if (f->on_chunk) f->on_chunk(len);
  return len;
}

// Blocks until the transfer ends; both callbacks run on the calling thread, inside
// curl_easy_perform. They can have run even when the result is an error.
Result<std::vector<uint8_t>> fetch(const std::string& url, size_t limit, long timeout_s,
                                   std::function<void(std::optional<uint64_t>)> on_start = {},
                                   std::function<void(size_t)> on_chunk = {}) {
  CURL* c = curl_easy_init();
  if (!c) return err("the download could not be started");
  Fetch f;
  f.limit = limit;
  f.curl = c;
  f.on_start = std::move(on_start);
  f.on_chunk = std::move(on_chunk);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects need their own limit, or a server could send the transfer on to another scheme.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  // Keeps curl from using signals for its timeouts, which do not mix with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "pixmaron-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // Comes before the test of rc, where the abort from on_write would appear as a mere write error.
  if (f.too_large) return err("the download is larger than allowed");
  if (rc != CURLE_OK) return err(std::string(curl_easy_strerror(rc)) + " (" + url + ")");
  // An HTTP error page counts as a successful transfer for curl with these options, so the status
  // needs its own test.
  if (status >= 400) return err("the server answered HTTP " + std::to_string(status) + " (" + url + ")");
  return std::move(f.body);
}

// Feed and key: the build's settings. Under WebDriver automation (never in a normal start) the
// environment may name a stand-in feed and key, which is how the updater is tested end to end.
Settings current_settings(const App& app) {
  Settings s;
  const auto& u = app.config().updater;
  // Only the first endpoint is used; with none, the endpoint stays empty and available() answers
  // false.
  if (!u.endpoints.empty()) s.endpoint = u.endpoints.front();
  s.pubkey = u.pubkey;
  if (app.automation()) {
    if (const char* e = std::getenv("PIXMARON_UPDATER_ENDPOINT")) s.endpoint = e;
    if (const char* k = std::getenv("PIXMARON_UPDATER_PUBKEY")) s.pubkey = k;
  }
  return s;
}

// The release found by the last check, which download_and_install installs.
std::mutex g_mu;
std::optional<Release> g_found;
// True from the moment an install is accepted until done() runs, so that a second request is
// refused meanwhile.
bool g_installing = false;

json release_json(const Release& r, const std::string& current) {
  return json{{"version", r.version}, {"currentVersion", current}, {"date", r.date.empty() ? json(nullptr) : json(r.date)},
              {"body", r.notes.empty() ? json(nullptr) : json(r.notes)}, {"rawJson", r.raw}};
}

// A missing key and a value of another type both give an empty text, so callers test only for
// emptiness.
std::string text_field(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Strips the outer parts first and then demands exactly three groups of digits: "v1.2.3-rc.1+5"
// leaves "1.2.3" with "rc.1" in pre.
std::optional<Version> parse_version(const std::string& text) {
  std::string t = text;
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.erase(0, 1);
  // Cut before looking for the dash, because build metadata may hold one: "1.2.3+a-b" would
  // otherwise become the pre-release "b".
  if (auto plus = t.find('+'); plus != std::string::npos) t.resize(plus);
  Version v;
  if (auto dash = t.find('-'); dash != std::string::npos) {
    v.pre = t.substr(dash + 1);
    if (v.pre.empty()) return std::nullopt;
    t.resize(dash);
  }
  int* parts[] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? t.find('.', pos) : t.size();
    // Nine digits give at most 999,999,999, which fits an int, so stoi cannot overflow. Empty
    // groups, as in "1..3", are refused here too.
    if (end == std::string::npos || end == pos || end - pos > 9) return std::nullopt;
    for (size_t k = pos; k < end; ++k)
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
    *parts[i] = std::stoi(t.substr(pos, end - pos));
    pos = end + 1;
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release is lower than its release; pre-releases compare as text.
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  return a.pre < b.pre ? -1 : 1;
}

std::string platform_key() {
  struct utsname u {};
  uname(&u);
  return std::string("linux-") + u.machine;
}

Result<Release> parse_manifest(const json& manifest, const std::string& platform) {
  if (!manifest.is_object()) return err("the release feed is not a JSON object");
  Release r;
  r.raw = manifest;
  r.version = text_field(manifest, "version");
  // Callers may rely on a returned release having a version that parses; the check dereferences it
  // without a test.
  if (!parse_version(r.version)) return err("the release feed names no valid version");
  r.notes = text_field(manifest, "notes");
  r.date = text_field(manifest, "pub_date");
  // The top level serves as the entry only when there is no "platforms" object. Once there is one,
  // a missing platform is an error and not a reason to fall back.
  const json* entry = &manifest;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    auto it = p->find(platform);
    if (it == p->end() || !it->is_object()) return err("the release feed has no package for " + platform);
    entry = &*it;
  }
  r.url = text_field(*entry, "url");
  r.signature = text_field(*entry, "signature");
  if (r.url.empty() || r.signature.empty()) return err("the release feed names no package and signature");
  return r;
}

Status verify_package(const std::vector<uint8_t>& package, const std::string& signature,
                      const std::string& pubkey) {
  auto key = minisign::parse_public_key(pubkey);
  if (!key.ok()) return err(key.error());
  auto sig = minisign::parse_signature(signature);
  if (!sig.ok()) return err(sig.error());
  return minisign::verify(*key, *sig, package);
}

std::optional<std::string> packaged_version(const std::vector<uint8_t>& package) {
  // The marker's prefix is taken from our own stamp, so this code adds no second copy of it.
  const std::string_view stamp(pixmaron_version_stamp);
  // The version is the tail of the stamp, so cutting its length off the end leaves the prefix: for
  // a version of 6 characters, the last 6 go.
  const std::string_view prefix = stamp.substr(0, stamp.size() - std::strlen(config::stamped_version()));
  constexpr size_t kMaxVersion = 64;
  std::optional<std::string> found;
  auto at = package.begin();
  while ((at = std::search(at, package.end(), prefix.begin(), prefix.end())) != package.end()) {
    at += prefix.size();
    auto end = std::find(at, package.end(), uint8_t{0});
    // A hit counts only if a zero byte ends it after 1 to 64 bytes; other hits are passed over and
    // the search goes on.
    if (end != package.end() && end > at && static_cast<size_t>(end - at) <= kMaxVersion) {
      std::string version(at, end);
      if (parse_version(version)) {
        // Repeated stamps must match as text, so "1.2.3" beside "v1.2.3" counts as a disagreement.
        if (found && *found != version) return std::nullopt;
        found = std::move(version);
      }
    }
  }
  return found;
}

Status check_package(const std::vector<uint8_t>& package, const std::string& signature,
                     const std::string& pubkey, const std::string& offered_version) {
  // The signature comes first, so that a version is read only from bytes the key has signed.
  auto verified = verify_package(package, signature, pubkey);
  if (!verified.ok()) return err("the package's signature does not verify: " + verified.error());
  auto carried = packaged_version(package);
  if (!carried) return err("the package carries no version of Pixmaron");
  auto offered = parse_version(offered_version);
  auto inside = parse_version(*carried);
  // Parsed versions are compared, not texts, so an offered "v1.27.0" matches a stamp of "1.27.0".
  if (!offered || !inside || compare_versions(*offered, *inside) != 0)
    return err("the package is version " + *carried + ", not the offered version " + offered_version);
  return {};
}

Status replace_executable(const std::string& target, const std::vector<uint8_t>& package) {
  namespace fs = std::filesystem;
  fs::path dest(target);
  // The same directory keeps both files on one filesystem, which rename needs to swap them in a
  // single step.
  std::string tmpl = (dest.parent_path() / ".pixmaron-update-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return err("cannot write beside " + target + ": " + std::strerror(errno));
  // Saves errno before the cleanup, which may change it. An fd of -1 means the file is already
  // closed.
  auto fail = [&](const std::string& what) -> Status {
    int e = errno;
    if (fd >= 0) close(fd);
    unlink(tmpl.c_str());
    return err(what + ": " + std::strerror(e));
  };
  size_t off = 0;
  while (off < package.size()) {
    // write may take only part of the data, so the loop continues from off; an interrupted call is
    // repeated.
    ssize_t n = write(fd, package.data() + off, package.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write the new version");
    off += static_cast<size_t>(n);
  }
  struct stat st {};
  // mkstemp creates the file for its owner alone, so the target's permission bits are copied, or
  // 0755 used when they cannot be read.
  mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (fchmod(fd, mode | S_IXUSR) != 0) return fail("cannot make the new version executable");
  // The data must reach the disk before the rename, or a power cut could leave the target's name
  // on an incomplete file.
  if (fsync(fd) != 0) return fail("cannot write the new version");
  if (close(fd) != 0) {
    fd = -1;
    return fail("cannot write the new version");
  }
  fd = -1;
  // Only the name moves to the new file; the running process keeps the old one open until it ends.
  if (rename(tmpl.c_str(), target.c_str()) != 0) return fail("cannot replace " + target);
  int dir = open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    // Makes the rename itself durable. The result is ignored because the new version is already in
    // place.
    fsync(dir);
    close(dir);
  }
  return {};
}

void handle_operation(App& app, Window* caller, const std::string& op, const json& args,
                      std::shared_ptr<Responder> responder) {
  Settings settings = current_settings(app);
  if (!settings.available()) return void(responder->reject(kNoUpdater));
  const std::string current = app.config().identity.version;
  // Kept as a label and not a pointer, since the window may be gone before the thread sends its
  // events.
  const std::string label = caller ? caller->label() : "";

  if (op == "updater.check") {
    std::thread([settings, current, responder] {
      auto body = fetch(settings.endpoint, kMaxManifestBytes, 30);
      if (!body.ok()) return void(responder->reject("Update check failed: " + body.error()));
      json manifest = json::parse(body->begin(), body->end(), nullptr, false);
      if (manifest.is_discarded()) return void(responder->reject("Update check failed: the release feed is not JSON"));
      auto release = parse_manifest(manifest, platform_key());
      if (!release.ok()) return void(responder->reject("Update check failed: " + release.error()));
      auto running = parse_version(current);
      auto offered = parse_version(release->version);
      if (!running || compare_versions(*offered, *running) <= 0) {
        // Only newer versions are offered.
        std::lock_guard lock(g_mu);
        // Drops an earlier find, so an install cannot use a release this check no longer offers.
        g_found.reset();
        return void(responder->resolve(nullptr));
      }
      // Built before the move below empties the release.
      json out = release_json(*release, current);
      {
        std::lock_guard lock(g_mu);
        // Stored before the request resolves, so a page that installs on the answer finds it.
        g_found = std::move(*release);
      }
      responder->resolve(out);
    }).detach();
    return;
  }

  if (op == "updater.download_and_install") {
    Release release;
    {
      std::lock_guard lock(g_mu);
      if (!g_found) return void(responder->reject("No update has been found to install"));
      if (g_installing) return void(responder->reject("An update is being installed already"));
      // Tested and set under one lock, so two requests cannot both get through.
      g_installing = true;
      release = *g_found;
    }
    std::thread([&app, settings, current, release, label, responder] {
      // The window is looked up when the posted task runs; if it has closed, the event is dropped.
      auto send = [&app, label](json payload) {
        (void)app.post([&app, label, text = payload.dump()] {
          if (Window* w = app.window(label)) app.deliver_event_to(*w, kProgressEvent, text);
        });
      };
      // The flag is cleared before the answer goes out, so a page that retries at once is not
      // refused. Every return of this thread must pass through here, or later installs stay
      // refused.
      auto done = [](std::shared_ptr<Responder> r, Status s) {
        {
          std::lock_guard lock(g_mu);
          g_installing = false;
        }
        if (s.ok())
          r->resolve(nullptr);
        else
          r->reject(s.error());
      };
      auto running = parse_version(current);
      auto offered = parse_version(release.version);
      if (!running || !offered || compare_versions(*offered, *running) <= 0)
        return done(responder, err("version " + release.version + " is not newer than the running version " + current));
      size_t pending = 0;
      auto package = fetch(
          release.url, kMaxPackageBytes, 600,
          [&](std::optional<uint64_t> total) {
            send(json{{"event", "Started"},
                      {"data", {{"contentLength", total ? json(*total) : json(nullptr)}}}});
          },
          [&](size_t n) {
            // Progress in chunks of at least 64 KiB keeps the page's event queue short.
            pending += n;
            if (pending >= 64 * 1024) {
              send(json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
              pending = 0;
            }
          });
      if (!package.ok()) return done(responder, err("the download failed: " + package.error()));
      // Reports the remainder below 64 KiB, so the chunks add up to the package's size.
      if (pending) send(json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
      if (package->empty()) return done(responder, err("the package is empty"));
      auto checked = check_package(*package, release.signature, settings.pubkey, release.version);
      if (!checked.ok()) return done(responder, checked);
      // Marks the end of download and checks, not of the installation; a failed replacement still
      // rejects the request afterwards.
      send(json{{"event", "Finished"}, {"data", nullptr}});
      const std::string& target = executable_path();
      if (target.empty()) return done(responder, err("the running executable cannot be found"));
      auto replaced = replace_executable(target, *package);
      if (!replaced.ok()) return done(responder, replaced);
      {
        std::lock_guard lock(g_mu);
        // The running version stays the old one until a restart, so without this a repeated
        // install would fetch the same package again.
        g_found.reset();
      }
      done(responder, {});
    }).detach();
    return;
  }

  responder->reject(op + " is not available on this platform");
}

}  // namespace pixmaron::shell::updater
