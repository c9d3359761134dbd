// Upload and deletion against a stand-in image host on 127.0.0.1.
#include "online/upload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "online/settings.hpp"
#include "stand_in.hpp"

using namespace pixmaron;
using namespace pixmaron::online;
using pixmaron::online::testing::StandIn;
using pixmaron::online::testing::StandInReply;
using pixmaron::online::testing::StandInRequest;
using Action = StandInReply::Action;

namespace {

// The form test expects these characters back unchanged in the `key` field.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Builds the body of a successful host reply. `id`, `size` and `status` never show up in the
// expected results, so they also check that extra fields do no harm. The retry test passes an
// empty `url`.
std::string good_reply(const std::string& url = "https://i.example/a.png",
                       const std::string& del = "https://ibb.example/a/del") {
  return json{{"data", {{"id", "a"}, {"url", url}, {"delete_url", del}, {"size", 5}}},
              {"success", true},
              {"status", 200}}
      .dump();
}

// Collects progress events so that a test can compare the whole sequence, including its length.
// The sink captures `this`, so an `Events` object must stay in place and outlive the upload that
// reports to it. The mutex guards `list` against a sink called from another thread.
struct Events {
  std::mutex mu;
  std::vector<json> list;
  ProgressSink sink() {
    return [this](const json& j) {
      std::lock_guard lk(mu);
      list.push_back(j);
    };
  }
  // Serialises under the lock and returns copies. Tests compare text, so a missing, extra or
  // renamed field in an event fails as surely as a wrong value.
  std::vector<std::string> dumps() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& j : list) out.push_back(j.dump());
    return out;
  }
};

// Answers requests from a list in order and then keeps repeating the last entry. With two replies,
// the third request has i = 2 and gets replies[min(2, 1)], the second one again. `replies` must
// not be empty, since size() - 1 would wrap around. The atomic counter makes the type
// non-copyable, so tests hand it over with std::ref and must keep it alive as long as the server.
struct Script {
  std::vector<StandInReply> replies;
  std::atomic<size_t> next{0};
  StandInReply operator()(const StandInRequest&) {
    size_t i = next++;
    return replies[std::min(i, replies.size() - 1)];
  }
};

// Options for one upload to the given server. Tests that need a stalled request to end soon pass a
// short time-out; the others keep a minute, so that a slow machine does not turn another failure
// into a time-out.
UploadOptions at(const StandIn& s, int timeout_ms = 60000) {
  UploadOptions o;
  o.upload_url = s.base() + "/1/upload";
  o.api_key = kKey;
  o.timeout = std::chrono::milliseconds(timeout_ms);
  return o;
}

// Splits a multipart body by its boundary and checks each part's header.
std::vector<std::pair<std::string, std::string>> form_fields(const StandInRequest& q) {
  // The checks here are EXPECT, not ASSERT, because gtest's fatal assertions need a function
  // returning void.
  std::string ct = q.header("content-type");
  std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(ct.rfind(prefix, 0), 0u) << ct;
  std::string boundary = ct.substr(prefix.size());
  EXPECT_EQ(q.header("content-length"), std::to_string(q.body.size()));
  std::vector<std::pair<std::string, std::string>> out;
  std::string delim = "--" + boundary + "\r\n";
  size_t pos = 0;
  // The loop ends at the closing delimiter by itself: that one continues with `--` after the
  // boundary, where `delim` has a line break.
  while (q.body.compare(pos, delim.size(), delim) == 0) {
    pos += delim.size();
    size_t head_end = q.body.find("\r\n\r\n", pos);
    std::string head = q.body.substr(pos, head_end - pos);
    EXPECT_EQ(head.rfind("Content-Disposition: form-data; name=\"", 0), 0u) << head;
    EXPECT_EQ(head.find("\r\n"), std::string::npos) << "a part carries only its disposition";
    // The fixed text up to and including the opening quote is 38 characters, and the closing quote
    // is one more. For `key` the header is 42 long, so substr(38, 3) gives the name.
    std::string name = head.substr(38, head.size() - 39);
    // The value ends at the line break before the next boundary, not at the first line break, so a
    // value may itself contain one.
    size_t value_end = q.body.find("\r\n--" + boundary, head_end + 4);
    out.emplace_back(name, q.body.substr(head_end + 4, value_end - head_end - 4));
    // Skips only the line break, leaving `pos` on the dashes of the next delimiter, where the loop
    // test and the final check expect it.
    pos = value_end + 2;
  }
  // Comparing the entire rest of the body also rules out anything after the closing delimiter.
  EXPECT_EQ(q.body.substr(pos), "--" + boundary + "--\r\n");
  return out;
}

}  // namespace

TEST(Upload, PostsTheFormAndAnswersTheRecord) {
  StandIn s([](const StandInRequest&) { return StandInReply::json(200, good_reply()); });
  Events ev;
  // Taken before the upload so that the record's timestamp can be bounded from below.
  auto before = std::chrono::system_clock::now();
  auto r = upload_to_cloud("iVBORw0KGgo=", "imgbb", at(s), ev.sink());
  ASSERT_TRUE(r.ok()) << r.error();
  auto q = s.requests().at(0);
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/1/upload");
  EXPECT_EQ(q.header("user-agent"), "Pixmaron/1.0");
  EXPECT_EQ(q.header("accept"), "*/*");
  auto fields = form_fields(q);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>("key", kKey)));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>("image", "iVBORw0KGgo=")));

  uint64_t ts = (*r)["timestamp"].get<uint64_t>();
  // Cut to whole seconds like the timestamp itself; otherwise an upload finishing within the same
  // second could appear to precede its start. The five seconds above allow for a slow run.
  uint64_t lo =
      uint64_t(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_GE(ts, lo);
  EXPECT_LE(ts, lo + 5);
  // Comparing the serialised record fixes the order of its keys as well as their values.
  // `delete_hash` holds the complete delete URL from the reply.
  EXPECT_EQ(
      r->dump(),
      R"({"url":"https://i.example/a.png","delete_hash":"https://ibb.example/a/del","provider":"imgbb","timestamp":)" +
          std::to_string(ts) + "}");
  EXPECT_EQ(ev.dumps(),
            (std::vector<std::string>{
                R"({"progress":0,"status":"uploading"})",
                R"({"progress":100,"status":"complete","url":"https://i.example/a.png"})"}));
}

TEST(Upload, RetriesServerErrorsWithWaits) {
  // Two failures and then a success use up all three attempts, so the last permitted one must
  // still be able to succeed.
  Script script{{StandInReply::text(503, "a"), StandInReply::text(503, "b"),
                 StandInReply::json(200, good_reply(""))}};
  StandIn s(std::ref(script));
  Events ev;
  // Empty image data is sent like any other, and an empty `url` in the reply still counts as
  // success.
  auto r = upload_to_cloud("", "imgbb", at(s), ev.sink());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["url"], "");
  auto q = s.requests();
  ASSERT_EQ(q.size(), 3u);
  // The waits are one second and then two. Each bound is 10 ms lower to tolerate timer and clock
  // granularity.
  EXPECT_GE(q[1].at - q[0].at, std::chrono::milliseconds(990));
  EXPECT_GE(q[2].at - q[1].at, std::chrono::milliseconds(1990));
  // A fresh boundary for every attempt.
  EXPECT_NE(q[0].header("content-type"), q[1].header("content-type"));
  // The two failed attempts leave no trace in the events: listeners see one start and one end,
  // however many requests were made.
  EXPECT_EQ(ev.dumps(),
            (std::vector<std::string>{R"({"progress":0,"status":"uploading"})",
                                      R"({"progress":100,"status":"complete","url":""})"}));
}

TEST(Upload, StatusFailures) {
  struct Case {
    std::vector<StandInReply> replies;
    size_t requests;
    std::string error;
  };
  // A 503 is tried three times, while a 404 ends the upload at once, even as the second answer.
  // Status 499 has no reason phrase, which leaves a space before the colon. The body is parsed
  // before `success` is looked at, so a reply lacking `delete_url` is a parse failure even with
  // success=false. Unreadable or broken 200 replies are not retried.
  std::vector<Case> cases = {
      {{StandInReply::text(503, "third")}, 3, "ImgBB error 503 Service Unavailable: third"},
      {{StandInReply::text(503, ""), StandInReply::text(404, "gone")},
       2,
       "ImgBB error 404 Not Found: gone"},
      {{StandInReply::text(404, "gone")}, 1, "ImgBB error 404 Not Found: gone"},
      {{StandInReply::text(499, "x")}, 1, "ImgBB error 499 : x"},
      {{StandInReply::text(200, "<html>")},
       1,
       "Failed to parse response: error decoding response body"},
      {{StandInReply::json(200, R"({"data":{"url":"u","delete_url":"d"},"success":false})")},
       1,
       "ImgBB API error: success=false"},
      {{StandInReply::json(200, R"({"data":{"url":"u"},"success":false})")},
       1,
       "Failed to parse response: error decoding response body"},
      {{StandInReply::with(Action::BreakBody)},
       1,
       "Failed to parse response: request or response body error"},
  };
  for (auto& c : cases) {
    // A new script for each case starts its counter at zero. It is declared before the server, so
    // it is destroyed after it and the reference stays valid.
    Script script{c.replies};
    StandIn s(std::ref(script));
    Events ev;
    auto r = upload_to_cloud("aGk=", "imgbb", at(s), ev.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(s.count(), c.requests) << c.error;
    // The error event carries the same text as the returned error, and it appears once even after
    // three attempts.
    EXPECT_EQ(ev.dumps(),
              (std::vector<std::string>{R"({"progress":0,"status":"uploading"})",
                                        json{{"message", c.error}, {"status", "error"}}.dump()}));
  }
}

TEST(Upload, TransportFailuresAreRetriedAndOnlyTheLastCounts) {
  // Refused every time.
  UploadOptions refused;
  // Nothing listens on this port, so connecting fails without a request and there is no count to
  // check. The elapsed time below shows the retries instead.
  refused.upload_url = "http://127.0.0.1:" + std::to_string(StandIn::refused_port()) + "/1/upload";
  refused.api_key = kKey;
  auto start = std::chrono::steady_clock::now();
  // A null sink is allowed; the upload then runs without reporting progress.
  auto r = upload_to_cloud("aGk=", "imgbb", refused, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Could not connect to upload server. Please check your internet connection or firewall "
            "settings.");
  // Two waits, of one and two seconds, lie between three attempts: 3000 ms less 10 ms of
  // tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2990));

  // Time-out, then a broken connection, then a 404: the 404 alone is reported.
  Script script{{StandInReply::with(Action::Stall), StandInReply::with(Action::Close),
                 StandInReply::text(404, "nope")}};
  StandIn s(std::ref(script));
  // The 300 ms limit is what ends the stalled first attempt.
  auto mixed = upload_to_cloud("aGk=", "imgbb", at(s, 300), nullptr);
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error(), "ImgBB error 404 Not Found: nope");
  EXPECT_EQ(s.count(), 3u);

  // A connection that breaks on every attempt.
  StandIn closing([](const StandInRequest&) { return StandInReply::with(Action::Close); });
  // Keeps the one-minute limit, so the message must come from the broken connection and not from a
  // time-out.
  auto broken = upload_to_cloud("aGk=", "imgbb", at(closing), nullptr);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(),
            "Upload failed: error sending request for url (" + closing.base() + "/1/upload)");
  EXPECT_EQ(closing.count(), 3u);
}

TEST(Upload, TimesOut) {
  StandIn s([](const StandInRequest&) { return StandInReply::with(Action::Stall); });
  // All three requests arrive although the limit is only 200 ms, so it applies to each attempt and
  // not to the upload as a whole.
  auto r = upload_to_cloud("aGk=", "imgbb", at(s, 200), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Upload timed out. Please check your internet connection and try again.");
  EXPECT_EQ(s.count(), 3u);
}

TEST(Upload, RedirectFailureIsNotRetried) {
  StandIn s([](const StandInRequest&) {
    StandInReply r;
    r.status = 302;
    // An HTTP client cannot follow a redirect to an ftp address. The expected error names the URL
    // first requested, not this target.
    r.headers = {{"Location", "ftp://127.0.0.1/x"}};
    return r;
  });
  auto r = upload_to_cloud("aGk=", "imgbb", at(s), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Upload failed: error following redirect for url (" + s.base() + "/1/upload)");
  EXPECT_EQ(s.count(), 1u);
}

TEST(Upload, ChecksBeforeAnyNetworkUse) {
  StandIn s([](const StandInRequest&) { return StandInReply::json(200, good_reply()); });
  struct Case {
    std::string data;
    std::string provider;
    std::string error;
    bool uploading;  // the "uploading" event comes first
  };
  // The limit applies to the decoded size, three quarters of the base64 length. 44739244
  // characters give 33554433 bytes, one more than 32 MiB, though the message rounds to 32.0.
  // 60000000 give 45000000 bytes, or 42.9 MiB; that case also names an unknown provider, so the
  // size must be checked first. Provider names match exactly, including case and spaces.
  std::vector<Case> cases = {
      {std::string(44739244, 'A'), "imgbb", "Image too large: 32.0MB (max 32MB)", false},
      {std::string(60000000, 'A'), "other", "Image too large: 42.9MB (max 32MB)", false},
      {"aGk=", "ImgBB", "Unknown provider: ImgBB", false},
      {"aGk=", "imgbb ", "Unknown provider: imgbb ", false},
      {"aGk=", "", "Unknown provider: ", false},
  };
  for (auto& c : cases) {
    Events ev;
    auto r = upload_to_cloud(c.data, c.provider, at(s), ev.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // These failures report only the error; no `uploading` event comes before it.
    EXPECT_EQ(ev.dumps(),
              (std::vector<std::string>{json{{"message", c.error}, {"status", "error"}}.dump()}));
  }
  // The largest accepted size goes out.
  Events ok_ev;
  // 44739243 * 3 / 4 is 33554432 in whole bytes, exactly the limit, which is still accepted.
  EXPECT_TRUE(upload_to_cloud(std::string(44739243, 'A'), "imgbb", at(s), ok_ev.sink()).ok());

  // No key: fails at once, with the events, and nothing is sent.
  size_t before = s.count();
  UploadOptions nokey = at(s);
  nokey.api_key.reset();
  // This text comes back word for word as the error, so whoever fills the options decides what the
  // user reads.
  nokey.key_problem = "No image host API key is configured";
  Events ev;
  auto r = upload_to_cloud("aGk=", "imgbb", nokey, ev.sink());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No image host API key is configured");
  EXPECT_EQ(ev.dumps(),
            (std::vector<std::string>{
                R"({"progress":0,"status":"uploading"})",
                R"({"message":"No image host API key is configured","status":"error"})"}));
  EXPECT_EQ(s.count(), before);
}

TEST(ImgbbReply, ReadingRules) {
  // Key order, unknown fields of any shape, nested nulls and trailing white space must not disturb
  // the reading.
  auto ok = parse_imgbb_response(
      R"({"status":200,"data":{"x":[1,{"y":null}],"delete_url":"d","url":"u","n":1.5},"success":true,"z":null} )"
      "\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->data.url, "u");
  EXPECT_EQ(ok->data.delete_url, "d");
  EXPECT_TRUE(ok->success);
  // Arrays are read by position: the URL and delete URL in the inner one, then the success flag.
  auto arr = parse_imgbb_response(R"([["u","d"],false])");
  ASSERT_TRUE(arr.ok());
  EXPECT_FALSE(arr->success);
  // In order: no data, no delete URL, a null for a string, a repeated key, a string for a boolean,
  // a number for a string, a second value after the first, an array without its flag, and a bare
  // null. A failed parse is expected even where success=false is readable.
  for (const char* bad :
       {R"({"success":false})", R"({"data":{"url":"u"},"success":false})",
        R"({"data":{"url":"u","delete_url":null},"success":true})",
        R"({"data":{"url":"u","url":"v","delete_url":"d"},"success":true})",
        R"({"data":{"url":"u","delete_url":"d"},"success":"true"})",
        R"({"data":{"url":1,"delete_url":"d"},"success":true})",
        R"({"data":{"url":"u","delete_url":"d"},"success":true} {})", R"([["u","d"]])", "null"}) {
    EXPECT_FALSE(parse_imgbb_response(bad).ok()) << bad;
  }
}

TEST(DeleteUpload, RequestsTheDeletePage) {
  StandIn s([](const StandInRequest& q) {
    if (q.target == "/ok") return StandInReply::text(200, "<html>deleted</html>");
    if (q.target == "/empty") return StandInReply::text(204, "");
    if (q.target == "/moved") {
      StandInReply r;
      r.status = 302;
      r.headers = {{"Location", "/ok"}};
      return r;
    }
    if (q.target == "/odd") return StandInReply::text(599, "odd");
    if (q.target == "/broken") {
      StandInReply r = StandInReply::text(500, "partial");
      // The status line arrives intact but the body breaks off. The expected message keeps the
      // status and leaves the body text empty, so the read failure does not replace the 500.
      r.action = Action::BreakBody;
      return r;
    }
    if (q.target == "/slow") return StandInReply::with(Action::Stall);
    return StandInReply::text(404, "no such image");
  });
  // The server's address has to be listed with its port, or these requests would be refused before
  // being sent.
  DeleteOptions o{{"127.0.0.1:" + std::to_string(s.port())}, std::chrono::milliseconds(30000)};
  EXPECT_TRUE(delete_cloud_upload(s.base() + "/ok", "imgbb", o).ok());
  EXPECT_EQ(s.requests().back().method, "GET");
  EXPECT_EQ(s.requests().back().header("user-agent"), "Pixmaron/1.0");
  // Success does not require status 200: a 204 without a body is enough.
  EXPECT_TRUE(delete_cloud_upload(s.base() + "/empty", "imgbb", o).ok());
  EXPECT_TRUE(delete_cloud_upload(s.base() + "/moved", "imgbb", o).ok());
  // The last request seen is the redirect's target, which shows that the redirect was followed.
  EXPECT_EQ(s.requests().back().target, "/ok");

  struct Case {
    std::string url;
    std::string error;
  };
  // Text that does not parse as a URL gives an error without one; a URL that parses but is not
  // permitted is quoted. The last case has the right address with a different port, choosing 2 if
  // the server itself happens to be on port 1.
  std::vector<Case> cases = {
      {s.base() + "/missing", "ImgBB error 404 Not Found: no such image"},
      {s.base() + "/odd", "ImgBB error 599 : odd"},
      {s.base() + "/broken", "ImgBB error 500 Internal Server Error: "},
      {"", "Delete failed: builder error"},
      {"abc123", "Delete failed: builder error"},
      {"ftp://127.0.0.1/x", "Delete failed: builder error for url (ftp://127.0.0.1/x)"},
      // Only the host's delete pages are requested.
      {"http://127.0.0.1:" + std::to_string(s.port() == 1 ? 2 : 1) + "/x",
       "Delete failed: builder error for url (http://127.0.0.1:" +
           std::to_string(s.port() == 1 ? 2 : 1) + "/x)"},
  };
  for (const auto& c : cases) {
    auto r = delete_cloud_upload(c.url, "imgbb", o);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }

  size_t before = s.count();
  // The URL is one that worked above, so only the provider name can cause the refusal. As with
  // uploads, it must match exactly.
  for (const char* p : {"ImgBB", "imgbb ", ""}) {
    auto r = delete_cloud_upload(s.base() + "/ok", p, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Delete not supported for this provider");
  }
  EXPECT_EQ(s.count(), before);

  // Only the time-out changes. Here it is reported as a general sending error, without the special
  // wording uploads use.
  DeleteOptions quick{o.delete_hosts, std::chrono::milliseconds(300)};
  auto slow = delete_cloud_upload(s.base() + "/slow", "imgbb", quick);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), "Delete failed: error sending request for url (" + s.base() + "/slow)");
}

TEST(DeleteUpload, DeletePageHosts) {
  std::vector<std::string> hosts = {"ibb.co", "127.0.0.1:8080"};
  EXPECT_TRUE(is_delete_page_url("https://ibb.co/abc/def", hosts));
  EXPECT_TRUE(is_delete_page_url("https://www.ibb.co/abc", hosts));
  EXPECT_TRUE(is_delete_page_url("http://127.0.0.1:8080/x", hosts));
  EXPECT_FALSE(is_delete_page_url("http://127.0.0.1:8081/x", hosts));
  EXPECT_FALSE(is_delete_page_url("https://evilibb.co/abc", hosts));
  EXPECT_FALSE(is_delete_page_url("https://ibb.co.evil.example/abc", hosts));
  EXPECT_FALSE(is_delete_page_url("file:///etc/passwd", hosts));
}

TEST(OnlineSettings, KeyComesFromAPrivateFileOrTheEnvironment) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "pixmaron-settings-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string root = mkdtemp(tmpl.data());
  // Copies the value, because the pointer from getenv may not survive the setenv calls below. An
  // unset variable stays distinct from an empty one.
  auto saved = [](const char* n) {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto old_cfg = saved("XDG_CONFIG_HOME"), old_key = saved("PIXMARON_IMGBB_API_KEY"),
       old_url = saved("PIXMARON_IMGBB_UPLOAD_URL");
  // Points the settings at the empty temporary directory, so that neither the user's own file nor
  // variables set in the shell can affect the results.
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  unsetenv("PIXMARON_IMGBB_API_KEY");
  unsetenv("PIXMARON_IMGBB_UPLOAD_URL");
  std::string dir = root + "/app.pixmaron";
  std::string file = dir + "/online-services.json";

  // With no file at all, loading still gives the default upload URL, and the problem text names
  // the variable to set.
  auto none = load_online_settings();
  EXPECT_FALSE(none.api_key.has_value());
  EXPECT_EQ(none.upload_url, "https://api.imgbb.com/1/upload");
  EXPECT_NE(none.key_problem.find("PIXMARON_IMGBB_API_KEY"), std::string::npos);

  ::mkdir(dir.c_str(), 0700);
  {
    // The enclosing block closes the stream, so the text is on disk before the settings are
    // loaded.
    std::ofstream out(file);
    out << R"({"imgbbApiKey":"filekey","imgbbUploadUrl":"http://127.0.0.1:9/1/upload"})";
  }
  ::chmod(file.c_str(), 0644);
  auto open = load_online_settings();
  EXPECT_FALSE(open.api_key.has_value()) << "a key readable by others is not used";
  EXPECT_NE(open.key_problem.find("0600"), std::string::npos);
  // The message may explain the required mode but must not reveal the key.
  EXPECT_EQ(open.key_problem.find("filekey"), std::string::npos);

  ::chmod(file.c_str(), 0600);
  // The same file is accepted once its mode is 0600, so each load checks the file anew.
  auto priv = load_online_settings();
  EXPECT_EQ(priv.api_key.value_or(""), "filekey");
  EXPECT_EQ(priv.upload_url, "http://127.0.0.1:9/1/upload");
  EXPECT_TRUE(priv.key_problem.empty());

  // The file is still valid and private at this point, so this shows that the environment takes
  // precedence.
  setenv("PIXMARON_IMGBB_API_KEY", "envkey", 1);
  EXPECT_EQ(load_online_settings().api_key.value_or(""), "envkey");

  // Removes variables that were unset before instead of leaving them empty, since later tests in
  // this process share the environment.
  auto restore = [](const char* n, const std::optional<std::string>& v) {
    if (v)
      setenv(n, v->c_str(), 1);
    else
      unsetenv(n);
  };
  restore("XDG_CONFIG_HOME", old_cfg);
  restore("PIXMARON_IMGBB_API_KEY", old_key);
  restore("PIXMARON_IMGBB_UPLOAD_URL", old_url);
  std::filesystem::remove_all(root);
}
