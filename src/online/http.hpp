// The HTTP client of the online services, on libcurl. A client is made for one command call and
// owns one easy handle; it speaks only http and https (redirects included), follows at most 10
// redirects, bounds every request by one whole-request time-out, takes proxies and certificate
// locations from the environment and reads at most 16 MiB of a response body.
//
// A request carrying credentials (a sensitive header) follows redirects only to the same scheme,
// host and port; a redirect elsewhere fails as "error following redirect" before anything is
// sent there. Sensitive header values are never logged, and URLs in failure descriptions lose
// their user:password part.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace pixmaron::online::http {

inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

enum class FailureKind {
  Builder,   // the client cannot be built, or the request URL or a header cannot be used
  Send,      // sending the request or receiving the response head failed (time-outs included)
  Redirect,  // a redirect could not be followed, or there were too many
  Body,      // reading the response body failed
  Decode,    // the body is not the record expected of it
};

struct Failure {
  FailureKind kind = FailureKind::Send;
  bool timeout = false;            // the whole-request time-out expired
  bool connect = false;            // no connection was established (resolve, TCP, TLS, proxy)
  std::optional<std::string> url;  // the request URL without userinfo, where it is named

  // "error sending request for url (http://host/path)" and the like.
  std::string describe() const;
};

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // credentials: kept out of diagnostics and off other origins
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Query pairs appended to the URL, form-urlencoded, in order.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent with its exact Content-Length
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;                   // raw bytes; empty when the body was not wanted
  bool body_read = false;             // the whole body was read
  std::optional<Failure> body_error;  // the body was wanted but could not be read completely

  std::optional<std::string> header(std::string_view name) const;
  // The body decoded by the charset that Content-Type names (UTF-8 when none or unknown), with
  // undecodable bytes replaced by U+FFFD.
  std::string text() const;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30000};
  std::optional<std::string> user_agent;
  bool follow_redirects = true;
};

class Client {
 public:
  // Fails with a builder error when libcurl cannot give a handle.
  static Result<std::unique_ptr<Client>, Failure> build(const ClientOptions& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the head of the final response. `want_body` is asked with the
  // final status whether its body is to be read; when it says no the transfer ends there and the
  // body is not read. A failure before the final head is an error; a failure while reading a
  // wanted body is reported in Response::body_error.
  Result<Response, Failure> send(const Request& request,
                                 const std::function<bool(long)>& want_body);

 private:
  Client() = default;
  void* curl_ = nullptr;
  ClientOptions options_;
};

// application/x-www-form-urlencoded serialisation of one text ("*-._" and alphanumerics kept,
// space as "+", other bytes as %XX).
std::string form_urlencode(std::string_view s);
// The URL with any user:password part removed, as the URL parser writes it; none when the text
// does not parse as a URL.
std::optional<std::string> redact_url(const std::string& url);
// The standard reason phrase of a status code; empty when the code has none.
std::string_view reason_phrase(long status);
// True for a value that a header can hold: no control characters besides tab, no DEL.
bool valid_header_value(std::string_view v);

}  // namespace pixmaron::online::http
