/*
 * Settings are built in layers: the struct's defaults first, then the file, then the environment,
 * so a later layer replaces what an earlier one set. Loading has no error return: trouble with the
 * file becomes text in key_problem, and that text is dropped when the environment supplies a key
 * after all. The URL check is a separate step that takes the resulting host list; it leaves the
 * splitting of the URL to libcurl and compares hosts in lower case.
 */
#include "online/settings.hpp"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/json.hpp"
#include "common/own_file.hpp"
#include "common/paths.hpp"

namespace pixmaron::online {

namespace {

// The file holds a key and two addresses.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

// A variable that is set but empty counts as unset, so it cannot blank out a value from the file.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return std::string(v);
  return std::nullopt;
}

// Blank items are dropped: "a, ,b:81" gives "a" and "b:81", and a lone comma gives an empty list.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

OnlineSettings load_online_settings() {
  OnlineSettings s;
  std::string file_hint = std::string("\"imgbbApiKey\" in ") + kSettingsFileName;
  if (auto dir = app_config_dir(); dir.ok()) {
    auto path = *dir / kSettingsFileName;
    file_hint = "\"imgbbApiKey\" in " + path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      // The mask covers the group and other bits: mode 0640 leaves 040 and is refused, while 0400
      // leaves 0 and passes.
      if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        s.key_problem = "Image host settings file " + path.string() +
                        " is ignored: it must belong to you and have mode 0600";
      } else if (auto file = read_own_file(path, kMaxSettingsBytes); !file.read()) {
        s.key_problem = "Image host settings file " + path.string() + " is unreadable: " +
                        (file.error.empty() ? std::string("it is gone") : file.error);
      } else {
        // With exceptions switched off, malformed text gives a discarded value, which the object
        // test below refuses along with arrays and scalars.
        json doc = json::parse(file.text, nullptr, false);
        if (!doc.is_object()) {
          s.key_problem = "Image host settings file " + path.string() + " is not a JSON object";
        } else {
          if (auto it = doc.find("imgbbApiKey");
              it != doc.end() && it->is_string() && !it->get<std::string>().empty())
            s.api_key = it->get<std::string>();
          if (auto it = doc.find("imgbbUploadUrl"); it != doc.end() && it->is_string())
            s.upload_url = it->get<std::string>();
          if (auto it = doc.find("imgbbDeleteHosts"); it != doc.end() && it->is_array()) {
            // The file's list replaces the default instead of extending it, so an empty array
            // leaves no host that a delete page could match.
            s.delete_hosts.clear();
            for (const auto& h : *it)
              if (h.is_string()) s.delete_hosts.push_back(h.get<std::string>());
          }
        }
      }
    }
  }
  if (auto k = env("PIXMARON_IMGBB_API_KEY")) s.api_key = *k;
  if (auto u = env("PIXMARON_IMGBB_UPLOAD_URL")) s.upload_url = *u;
  if (auto h = env("PIXMARON_IMGBB_DELETE_HOSTS")) s.delete_hosts = split_list(*h);
  if (auto t = env("PIXMARON_WEB_TRANSLATOR_URL")) {
    while (!t->empty() && t->back() == '/') t->pop_back();
    s.web_translator_base = *t;
  }
  // A more specific message about the file is kept; the general one is for a missing file or one
  // without a usable key.
  if (!s.api_key && s.key_problem.empty()) {
    s.key_problem = "No image host API key is configured: set PIXMARON_IMGBB_API_KEY or put " +
                    file_hint + " (mode 0600)";
  }
  if (s.api_key) s.key_problem.clear();
  return s;
}

bool is_delete_page_url(const std::string& url, const std::vector<std::string>& hosts) {
  CURLU* h = curl_url();
  if (!h) return false;
  bool ok = false;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(h, CURLUPART_HOST, &host, 0);
    // The flag makes libcurl fill in the scheme's port when the URL has none, so an entry ending
    // in ":443" also matches an https URL without a port.
    curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    std::string sc = scheme ? lower(scheme) : "", ho = host ? lower(host) : "",
                po = port ? port : "";
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    if ((sc == "http" || sc == "https") && !ho.empty()) {
      for (const auto& entry : hosts) {
        std::string e = lower(entry), want_port;
        auto colon = e.rfind(':');
        // An entry with a bracket is compared whole, because its last colon may belong to an IPv6
        // address.
        if (colon != std::string::npos && e.find(']') == std::string::npos) {
          want_port = e.substr(colon + 1);
          e.resize(colon);
        }
        // The dot test keeps the match on a label boundary: for "ibb.co", "i.ibb.co" matches but
        // "notibb.co" does not.
        bool host_ok = ho == e || (ho.size() > e.size() + 1 &&
                                   ho.compare(ho.size() - e.size(), e.size(), e) == 0 &&
                                   ho[ho.size() - e.size() - 1] == '.');
        if (host_ok && (want_port.empty() || want_port == po)) {
          ok = true;
          break;
        }
      }
    }
  }
  curl_url_cleanup(h);
  return ok;
}

}  // namespace pixmaron::online
