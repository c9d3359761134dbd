/*
 * Performs HTTP requests through libcurl and hands back a Response once a final header block has
 * arrived, or a Failure when none did. Client::send checks the URL and headers, sets up the handle
 * and runs the transfer, during which the header and body callbacks fill a Transfer on its stack.
 * The callbacks pick the final header block, refuse redirects that would carry credentials
 * elsewhere and stop unwanted or oversized bodies. Decoding to UTF-8 waits until Response::text is
 * called. A Client reuses one libcurl handle, so it must not send from two threads at once.
 */
#include "online/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "online/strict_json.hpp"

namespace pixmaron::online::http {

namespace {

// libcurl's global setup has to finish before other use of it. call_once makes concurrent first
// callers wait for it, and both Client::build and redact_url come through here.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast is needed because std::tolower is undefined for negative values, which a signed char
  // gives for non-ASCII bytes.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim_ascii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    e--;
  return std::string(s.substr(b, e - b));
}

// Together these three identify an origin; on_header compares them to decide whether a redirect
// stays in the same place.
struct UrlParts {
  std::string scheme, host, port;
};

// Parses a URL (relative to `base` when one is given) into scheme, host and port.
std::optional<UrlParts> url_parts(const std::string& url, const char* base = nullptr) {
  // The flag lets schemes unknown to libcurl parse too, so callers that need http or https must
  // test the scheme themselves.
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<UrlParts> out;
  bool ok = true;
  // Setting the base first makes libcurl resolve the second URL against it, so a Location of
  // "/login" takes over the base's scheme, host and port.
  if (base) ok = curl_url_set(h, CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok && curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts p;
    char* v = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &v, 0) == CURLUE_OK) p.scheme = lower(v);
    curl_free(v);
    // Cleared before each query so that a failed one does not leave the pointer just freed to be
    // freed again.
    v = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &v, 0) == CURLUE_OK) p.host = lower(v);
    curl_free(v);
    v = nullptr;
    // Fills in the scheme's default port, so https without a port and https with port 443 compare
    // as equal.
    if (curl_url_get(h, CURLUPART_PORT, &v, CURLU_DEFAULT_PORT) == CURLUE_OK) p.port = v;
    curl_free(v);
    out = p;
  }
  curl_url_cleanup(h);
  return out;
}

// State of one curl_easy_perform call, shared by send and its callbacks. The `block_` fields are
// refilled for each header block; `status` and `headers` are taken from the final one.
struct Transfer {
  CURL* curl = nullptr;
  bool credentials = false;
  bool follow = true;
  const std::function<bool(long)>* want_body = nullptr;

  // The header block being received.
  long block_status = 0;
  std::vector<std::pair<std::string, std::string>> block_headers;
  bool block_has_location = false;
  std::string block_location;

  // Divides the transfer: before it is set, body bytes are thrown away; afterwards they are kept
  // and further header lines are ignored as trailers.
  bool head_complete = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // Marks a stop that the caller asked for, so send does not take libcurl's error code for a
  // broken transfer.
  bool body_not_wanted = false;
  bool too_large = false;
  bool redirect_refused = false;
  // Lets send blame a bad URL on the redirect target instead of on the caller's request.
  bool saw_redirect = false;
  std::string body;
};

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// libcurl passes one complete header line per call. Returning anything other than the byte count
// aborts the transfer.
size_t on_header(char* data, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nitems;
  std::string_view line(data, n);
  if (t->head_complete) return n;  // trailers
  // A status line opens a new block, so headers left from a redirect or interim response must not
  // leak into it.
  if (line.rfind("HTTP/", 0) == 0) {
    t->block_headers.clear();
    t->block_has_location = false;
    t->block_location.clear();
    t->block_status = 0;
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
    // Without a space the status stays 0.
    auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->block_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  std::string trimmed = trim_ascii(line);
  if (!trimmed.empty()) {
    // Splits at the first colon only, so a value such as a URL keeps its own colons.
    auto colon = trimmed.find(':');
    if (colon != std::string::npos) {
      std::string name = trim_ascii(trimmed.substr(0, colon));
      std::string value = trim_ascii(trimmed.substr(colon + 1));
      if (lower(name) == "location") {
        t->block_has_location = true;
        t->block_location = value;
      }
      t->block_headers.emplace_back(std::move(name), std::move(value));
    }
    return n;
  }
  // End of one header block.
  long s = t->block_status;
  // `head_complete` stays false here, so the status line of the real response can start afresh.
  if (s >= 100 && s < 200) return n;  // interim response; the final one follows
  if (t->follow && is_redirect_status(s) && t->block_has_location) {
    t->saw_redirect = true;
    // Without sensitive headers any redirect may be followed. With them, the target is compared
    // with the URL of the current hop, so every step of a chain is checked.
    if (t->credentials) {
      char* eff = nullptr;
      curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &eff);
      auto from = eff ? url_parts(eff) : std::nullopt;
      auto to = url_parts(t->block_location, eff);
      // Refuses when either URL cannot be parsed, too. Going from https to http on the same host
      // is refused because the scheme differs.
      if (!from || !to || from->scheme != to->scheme || from->host != to->host ||
          from->port != to->port) {
        t->redirect_refused = true;
        // Aborts before libcurl contacts the new address, so the sensitive header never gets
        // there.
        return 0;
      }
    }
    return n;  // libcurl follows it
  }
  t->head_complete = true;
  t->status = s;
  t->headers = t->block_headers;
  // Asked once, when the status is known but no body has been stored, so an unwanted body is not
  // collected.
  if (t->want_body && !(*t->want_body)(s)) {
    t->body_not_wanted = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (!t->head_complete) return n;  // body of a redirect or interim response
  // Tested before appending, so the stored body never exceeds the limit; one of exactly
  // kMaxBodyBytes still passes. The abort then surfaces as a body error in send.
  if (t->body.size() + n > kMaxBodyBytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// TLS and certificate failures count as connection failures because no HTTP exchange has taken
// place yet.
bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

std::string decode_with_iconv(const std::string& bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // A charset name that iconv does not know falls back to reading the bytes as UTF-8 with
  // replacements.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::string out;
  std::vector<char> buf(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Runs on errors too, because iconv has already consumed the input that produced these bytes.
    out.append(buf.data(), o - buf.data());
    if (r == static_cast<size_t>(-1)) {
      // A full buffer is no error: its content has been saved, and the loop goes on with the
      // buffer emptied.
      if (errno == E2BIG) continue;
      // Writes U+FFFD for an invalid or cut-off sequence and skips one byte, which guarantees that
      // the loop advances. The iconv call with null arguments then resets the shift state.
      out += "\xEF\xBF\xBD";
      in++;
      in_left--;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// Names only the kind and the URL; whether it was a timeout or a connection failure is read from
// the flags, as the AI client does.
std::string Failure::describe() const {
  std::string s;
  switch (kind) {
    case FailureKind::Builder:
      s = "builder error";
      break;
    case FailureKind::Send:
      s = "error sending request";
      break;
    case FailureKind::Redirect:
      s = "error following redirect";
      break;
    case FailureKind::Body:
      s = "request or response body error";
      break;
    case FailureKind::Decode:
      s = "error decoding response body";
      break;
  }
  if (url) s += " for url (" + *url + ")";
  return s;
}

// Names match without regard to case, and if a header is repeated the first one wins.
std::optional<std::string> Response::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return std::nullopt;
}

std::string Response::text() const {
  std::string charset;
  if (auto ct = header("content-type")) {
    std::string l = lower(*ct);
    auto p = l.find("charset=");
    if (p != std::string::npos) {
      // 8 is the length of "charset=". From `text/plain; charset="ISO-8859-1"; x=y` this keeps
      // `iso-8859-1`: lower-cased, cut at the semicolon, then unquoted.
      charset = l.substr(p + 8);
      auto semi = charset.find(';');
      if (semi != std::string::npos) charset.resize(semi);
      charset = trim_ascii(charset);
      if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
        charset = charset.substr(1, charset.size() - 2);
    }
  }
  // No charset means UTF-8. Invalid bytes are replaced, so the text can always be handed on.
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8")
    return utf8_lossy(body);
  // The web's labels for Latin-1 and ASCII all mean windows-1252.
  static const char* kLatin[] = {"us-ascii",     "ascii",    "iso-8859-1", "iso8859-1",
                                 "latin1",       "l1",       "iso_8859-1", "cp1252",
                                 "windows-1252", "x-cp1252", "cp819",      "ibm819"};
  for (const char* l : kLatin)
    if (charset == l) return decode_with_iconv(body, "WINDOWS-1252");
  return decode_with_iconv(body, charset);
}

Result<std::unique_ptr<Client>, Failure> Client::build(const ClientOptions& options) {
  global_init();
  CURL* c = curl_easy_init();
  if (!c) return err(Failure{FailureKind::Builder});
  std::unique_ptr<Client> client(new Client());
  // From here the Client owns the handle, and its destructor frees it.
  client->curl_ = c;
  client->options_ = options;
  return client;
}

Client::~Client() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// An HTTP error status is not a Failure: 404 or 500 comes back as a Response, and so does a reply
// whose body broke off, with `body_error` set.
Result<Response, Failure> Client::send(const Request& request,
                                       const std::function<bool(long)>& want_body) {
  std::string url = request.url;
  if (!request.query.empty()) {
    std::string q;
    for (const auto& [k, v] : request.query) {
      if (!q.empty()) q += '&';
      q += form_urlencode(k) + "=" + form_urlencode(v);
    }
    // With query q = "a b", "/x" becomes "/x?q=a+b" and "/x?y=1" becomes "/x?y=1&q=a+b".
    url += (url.find('?') == std::string::npos ? "?" : "&") + q;
  }
  // The URL must parse, and name a host under http or https.
  auto shown = redact_url(url);
  // Doubles as the parse check. Failures carry this form of the URL, so a user name or password in
  // it stays out of messages.
  if (!shown) return err(Failure{FailureKind::Builder});
  auto parts = url_parts(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
    return err(Failure{FailureKind::Builder, false, false, shown});
  bool credentials = false;
  for (const auto& h : request.headers) {
    // A line break in a value would start another header line, so such requests are rejected
    // before anything is sent. One sensitive header is enough to turn on the redirect check.
    if (!valid_header_value(h.value) || h.name.empty()) return err(Failure{FailureKind::Builder});
    credentials = credentials || h.sensitive;
  }

  CURL* c = static_cast<CURL*>(curl_);
  // Clears the previous request's options, including its pointers to that call's Transfer, but
  // keeps live connections, so a retry can reuse one.
  curl_easy_reset(c);
  Transfer t;
  t.curl = c;
  t.credentials = credentials;
  t.follow = options_.follow_redirects;
  t.want_body = &want_body;

  struct curl_slist* list = nullptr;
  for (const auto& h : request.headers)
    list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  // A header name with nothing after the colon tells libcurl to leave that header out. Otherwise
  // it may send "Expect: 100-continue" with larger bodies and wait for an answer.
  if (request.body) list = curl_slist_append(list, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  // One redirect more than this ends the transfer with an error that is mapped to
  // FailureKind::Redirect below.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Covers the whole transfer, redirects and body included, and starts anew with each send.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Without this, a proxy's 200 reply to CONNECT would reach on_header and be taken for the final
  // response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  if (options_.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent->c_str());
  // Certificate locations from the environment, as the command-line tools take them.
  if (const char* ca = std::getenv("CURL_CA_BUNDLE"); ca && *ca)
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  else if (const char* ca2 = std::getenv("SSL_CERT_FILE"); ca2 && *ca2)
    curl_easy_setopt(c, CURLOPT_CAINFO, ca2);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(c, CURLOPT_CAPATH, dir);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& b = request.body ? *request.body : std::string();
    // The explicit size keeps bodies containing zero bytes whole. libcurl does not copy
    // POSTFIELDS, which is fine here because `request` outlives the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  // Blocks until the transfer ends; both callbacks run inside this call and write to `t`.
  CURLcode rc = curl_easy_perform(c);
  // The header list must outlive the transfer only.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);

  // The transfer succeeded but on_header declared no block final, so the status is taken from
  // libcurl and the headers from the last block seen.
  if (rc == CURLE_OK && !t.head_complete) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    t.head_complete = true;
    t.status = code;
    t.headers = t.block_headers;
  }
  // Comes first because a refused redirect leaves `head_complete` false and would otherwise be
  // reported as a general send failure.
  if (t.redirect_refused) return err(Failure{FailureKind::Redirect, false, false, shown});
  if (t.head_complete) {
    Response r;
    r.status = t.status;
    r.headers = std::move(t.headers);
    // Returns before `rc` is looked at, since the deliberate stop has left an error code there.
    if (t.body_not_wanted) return r;
    if (rc == CURLE_OK) {
      r.body = std::move(t.body);
      r.body_read = true;
    } else {
      // The status and headers are still valid, so they are returned with the error. Bytes
      // received so far are dropped, and a body over the size limit ends here too.
      r.body_error =
          Failure{FailureKind::Body, rc == CURLE_OPERATION_TIMEDOUT, false, std::nullopt};
    }
    return r;
  }
  // From here on no final response arrived. The kind stays Send unless the code shows a bad
  // redirect or a bad URL.
  Failure f{FailureKind::Send, false, false, shown};
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    f.timeout = true;
  } else if (is_connect_failure(rc)) {
    f.connect = true;
  } else if (rc == CURLE_TOO_MANY_REDIRECTS ||
             (t.saw_redirect && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT))) {
    f.kind = FailureKind::Redirect;
  } else if (rc == CURLE_URL_MALFORMAT) {
    f.kind = FailureKind::Builder;
  }
  return err(f);
}

// Works on bytes, so a non-ASCII character becomes several escapes: "a/é" in UTF-8 gives
// "a%2F%C3%A9". A space becomes "+", as form encoding requires.
std::string form_urlencode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> redact_url(const std::string& url) {
  global_init();
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<std::string> out;
  // Other schemes parse here as well; send turns them away afterwards. No value means the URL
  // could not be parsed or rebuilt.
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(h, CURLUPART_USER, nullptr, 0);
    curl_url_set(h, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(h, CURLUPART_OPTIONS, nullptr, 0);
    char* v = nullptr;
    if (curl_url_get(h, CURLUPART_URL, &v, 0) == CURLUE_OK && v) out = std::string(v);
    curl_free(v);
  }
  curl_url_cleanup(h);
  return out;
}

// An unlisted status gives an empty view, which callers must handle. The views point at string
// literals and stay valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// Tab is the one control character allowed. Bytes from 0x80 up pass, so UTF-8 values are accepted,
// and so is an empty value.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace pixmaron::online::http
