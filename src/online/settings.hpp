// Read-only installation settings of the online services: the image host's API key and
// endpoints, and the web translator's endpoint.
//
// The API key is never built in. It comes from the environment (PIXMARON_IMGBB_API_KEY) or from
// "online-services.json" in the application's configuration directory, a file that must belong to
// the user and have mode 0600. The same file may name the upload URL ("imgbbUploadUrl") and the
// hosts of the delete pages ("imgbbDeleteHosts", a list of "host" or "host:port");
// PIXMARON_IMGBB_UPLOAD_URL and PIXMARON_IMGBB_DELETE_HOSTS (comma-separated) override them.
// PIXMARON_WEB_TRANSLATOR_URL replaces the web translator's scheme, host and port (used to point
// the program at a local stand-in).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pixmaron::online {

inline constexpr const char* kSettingsFileName = "online-services.json";
inline constexpr const char* kDefaultWebTranslatorBase = "https://translate.googleapis.com";
inline constexpr const char* kDefaultUploadUrl = "https://api.imgbb.com/1/upload";

struct OnlineSettings {
  std::string web_translator_base = kDefaultWebTranslatorBase;
  std::string upload_url = kDefaultUploadUrl;
  std::vector<std::string> delete_hosts = {"ibb.co"};
  std::optional<std::string> api_key;
  // Why no key is available, in words for the user (never holds the key).
  std::string key_problem;
};

OnlineSettings load_online_settings();

// True when `url` is an http(s) URL whose host is one of the delete hosts (or below one of them)
// and, where the entry names a port, on that port.
bool is_delete_page_url(const std::string& url, const std::vector<std::string>& hosts);

}  // namespace pixmaron::online
