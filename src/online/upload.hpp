// Upload of images to the image host, the host's reply record, and deletion of an upload.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "online/http.hpp"

namespace pixmaron::online {

inline constexpr const char* kUploadUserAgent = "Pixmaron/1.0";
inline constexpr size_t kMaxUploadImageBytes = 33554432;  // estimated decoded size

struct ImgbbData {
  std::string url;
  std::string delete_url;
};
struct ImgbbResponse {
  ImgbbData data;
  bool success = false;
};

// Reads the host's reply to an upload; any fault refuses the whole reply.
Result<ImgbbResponse, std::string> parse_imgbb_response(std::string_view body);

// A client with the program's user agent and the given whole-request time-out, or
// "Failed to create HTTP client: …".
Result<std::unique_ptr<http::Client>, std::string> build_upload_client(
    std::chrono::milliseconds timeout);

struct UploadOptions {
  std::string upload_url;
  std::optional<std::string> api_key;
  std::string key_problem;  // the message when there is no key
  std::chrono::milliseconds timeout{60000};
};
UploadOptions default_upload_options();

// Receives each "upload-progress" payload.
using ProgressSink = std::function<void(const json&)>;

// Uploads base64 image text; answers the UploadRecord (url, delete_hash, provider, timestamp) or
// fails with the message that the closing "error" event carried.
Result<ordered_json, std::string> upload_to_cloud(const std::string& base64_data,
                                                  const std::string& provider,
                                                  const UploadOptions& options,
                                                  const ProgressSink& progress);

struct DeleteOptions {
  std::vector<std::string> delete_hosts;
  std::chrono::milliseconds timeout{30000};
};
DeleteOptions default_delete_options();

// Requests the delete URL that the host returned for an upload.
Status delete_cloud_upload(const std::string& delete_url, const std::string& provider,
                           const DeleteOptions& options);

}  // namespace pixmaron::online
