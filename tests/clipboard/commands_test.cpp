// The clipboard commands and the helper run: admission, refusals, the error value, stand-in
// helpers for the run's outcomes, the real helper on a private X server, request_restart and the
// exit drain's cycle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "clipboard/clipboard_backend.hpp"
#include "clipboard/clipboard_commands.hpp"
#include "clipboard/exit_drain.hpp"
#include "clipboard/helper_cleanup.hpp"
#include "clipboard_test_support.hpp"
#include "common/base64.hpp"

namespace pixmaron::clipboard {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Payload files of an operation still on disk.
size_t payload_files_of(const Uuid& op) {
  // A file counts only when the operation id parsed from its name equals this one, so payloads
  // that other operations keep in the shared temporary directory do not disturb the count.
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(payload_temp_dir()))
    if (parse_payload_file_name(e.path()) == op) ++n;
  return n;
}

// The helper registry, the helper program and the wait limits outlive a single test, so the
// fixture resets the registry on both sides of each test and drops the two overrides afterwards.
// Tests reach the commands through copy_image_to_clipboard and the like, and put records into the
// registry by hand where they need a certain state.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_helper_registry_for_testing();
    png_b64_ = base64_encode(make_png(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, test_rgba(2, 2)));
  }
  void TearDown() override {
    set_helper_program_for_testing(std::nullopt);
    set_helper_wait_limits_for_testing(std::nullopt);
    reset_helper_registry_for_testing();
  }
  // A stand-in helper script: $3 is the operation id, $5 the payload path.
  void stand_in(const std::string& name, const std::string& body) {
    set_helper_program_for_testing(write_script(name, body).string());
  }
  // A success gives a null value. Looking up a key in it yields null again, so an expectation on
  // "category" then fails as a plain mismatch instead of reading an error that is not there.
  static json error_of(const Result<json, json>& r) { return r.ok() ? json() : r.error(); }
  std::string png_b64_;
};

// Sets DISPLAY (or removes it with null) while it lives.
class DisplayEnv {
 public:
  explicit DisplayEnv(const char* value) {
    // The value is copied into a string because setenv and unsetenv below may invalidate the
    // pointer that getenv returned.
    if (const char* v = std::getenv("DISPLAY")) old_ = v;
    if (value)
      ::setenv("DISPLAY", value, 1);
    else
      ::unsetenv("DISPLAY");
  }
  ~DisplayEnv() {
    if (old_)
      ::setenv("DISPLAY", old_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

 private:
  // Empty when DISPLAY was not set at construction; the destructor then removes the variable again
  // rather than leaving it as an empty string.
  std::optional<std::string> old_;
};

// The argument has three states. False asks for the handoff to a helper and gets the same answer
// with or without a display, while true and no value share one answer that depends on the display.
TEST_F(Clipboard, CapabilityAnswers) {
  // The answers are compared as dumped text, so the order of the keys is checked along with their
  // values.
  const std::string best =
      R"({"supported":true,"ownership":"bestEffort","reason":"legacyClipboardHandoff"})";
  {
    // Without an X display the application cannot own the clipboard itself.
    DisplayEnv none(nullptr);
    EXPECT_EQ(clipboard_image_capability(false).dump(), best);
    const std::string unproven =
        R"({"supported":false,"ownership":"persistentOwner","reason":"persistentOwnerUnproven"})";
    EXPECT_EQ(clipboard_image_capability(std::nullopt).dump(), unproven);
    EXPECT_EQ(clipboard_image_capability(true).dump(), unproven);
  }
  // No server is started for this number: the test expects the answer to follow from DISPLAY being
  // set, not from a working connection.
  DisplayEnv x(":99");
  EXPECT_EQ(clipboard_image_capability(false).dump(), best);
  const std::string owner =
      R"({"supported":true,"ownership":"persistentOwner","reason":"applicationSelectionOwner"})";
  EXPECT_EQ(clipboard_image_capability(std::nullopt).dump(), owner);
  EXPECT_EQ(clipboard_image_capability(true).dump(), owner);
}

TEST_F(Clipboard, RefusalsBeforeAnyHelperRuns) {
  // Acknowledged owner without an X display: "unsupported" with the id, even with the registry
  // closed.
  lock_helper_registry()->registry_phase = HelperRegistryPhase::ExitClosed;
  Result<json, json> r = json();
  {
    DisplayEnv none(nullptr);
    // The id goes in with capital letters and has to come back in the canonical small letters.
    r = copy_image_to_clipboard(nullptr, png_b64_, true, "0B4F3A52-9E0F-4C1E-8D5A-7A3C9B2E1F00");
    EXPECT_EQ(error_of(r).dump(),
              R"({"category":"unsupported","deliveryAcknowledged":false,)"
              R"("operationId":"0b4f3a52-9e0f-4c1e-8d5a-7a3c9b2e1f00","retryable":false})");
    // Without an id from the caller the refusal still carries a freshly made one, which the test
    // can only check for being a valid UUID.
    r = copy_image_to_clipboard(nullptr, png_b64_, true, std::nullopt);
    EXPECT_TRUE(Uuid::parse(error_of(r)["operationId"].get<std::string>()).has_value());
  }

  // Closed registry.
  r = copy_image_to_clipboard(nullptr, png_b64_, std::nullopt, std::nullopt);
  EXPECT_EQ(
      error_of(r).dump(),
      R"({"category":"shutdown","deliveryAcknowledged":false,"operationId":null,"retryable":true})");

  // Not a UUID.
  for (const char* bad : {"", "nope", "0b4f3a52-9e0f-4c1e-8d5a-7a3c9b2e1f0"}) {
    // The three ids are empty, not hexadecimal, and one digit short (35 characters instead of 36).
    // The registry is still closed from above, so getting "invalidOperationId" rather than
    // "shutdown" shows that the id is checked before the registry phase.
    r = copy_image_to_clipboard(nullptr, png_b64_, false, std::string(bad));
    EXPECT_EQ(error_of(r)["category"], "invalidOperationId") << bad;
    EXPECT_TRUE(error_of(r)["operationId"].is_null());
    EXPECT_EQ(error_of(stop_clipboard_operation(bad))["category"], "invalidOperationId");
  }

  // Another operation admitted and still running: busy, no id, not retryable.
  reset_helper_registry_for_testing();
  // Started but not finished is what makes an operation count as running. The timeout test below
  // sets both flags and expects the opposite result.
  auto running = std::make_shared<ClipboardHelperRecord>(Uuid::v4());
  running->run_state.lock()->run_started = true;
  {
    // Both entries are needed: the map finds the record by its id, and active_operation marks the
    // single place as taken. The block ends the guard before the copy asks for the registry.
    auto g = lock_helper_registry();
    g->helpers[running->operation_id] = running;
    g->active_operation = running->operation_id;
  }
  r = copy_image_to_clipboard(nullptr, png_b64_, false, std::nullopt);
  EXPECT_EQ(
      error_of(r).dump(),
      R"({"category":"busy","deliveryAcknowledged":false,"operationId":null,"retryable":false})");

  // Stop: unknown id is "internal" with that id; a registered one is flagged.
  auto other = Uuid::v4();
  EXPECT_EQ(error_of(stop_clipboard_operation(other.str()))["operationId"], other.str());
  EXPECT_TRUE(stop_clipboard_operation(running->operation_id.str()).ok());
  // Stopping only raises a flag that a run has to notice by itself. No run stands behind this
  // record, so the flag is all there is to see.
  EXPECT_TRUE(running->shutdown_requested.load());

  // A poisoned registry lock.
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock. The
    // exception is caught at once so that the test can go on and see how the next copy reports it.
    auto g = lock_helper_registry();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  r = copy_image_to_clipboard(nullptr, png_b64_, false, std::nullopt);
  EXPECT_EQ(error_of(r)["category"], "internal");
  EXPECT_TRUE(error_of(r)["operationId"].is_null());
}

TEST_F(Clipboard, ImageChecksOfTheRun) {
  // This script prints no event, so an image that slipped past the checks would not come back as
  // "invalidPayload" on the helper's word.
  stand_in("never.sh", "exit 1");  // must not be reached
  // IHDR stores the width in bytes 16 to 19 and the height in bytes 20 to 23, high byte first. The
  // low bytes keep the 1 of the 1x1 image, so the header announces 0x2001 by 0x4001, or 8193 by
  // 16385 pixels: a little over 512 MiB as RGBA from a file of under a hundred bytes or so.
  auto huge_header = make_png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4});
  huge_header[18] = 0x20;  // width 8192
  huge_header[22] = 0x40;  // height 16384
  // Base64 ends in two padding signs only when the length leaves a remainder of 1 on division by
  // 3, so zero bytes are appended until it does. A length of 74, for example, leaves 2 and grows
  // to 76.
  auto padded_bytes = make_png(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, test_rgba(2, 2));
  while (padded_bytes.size() % 3 != 1) padded_bytes.push_back(0);
  std::string unpadded = base64_encode(padded_bytes);
  ASSERT_EQ(unpadded.substr(unpadded.size() - 2), "==");
  // Without its padding the text is no longer a multiple of four characters long, though the bytes
  // it stands for are unchanged.
  unpadded.resize(unpadded.size() - 2);
  // The line break and the missing padding spoil base64 that otherwise holds a whole PNG. "Not a
  // PNG" and "decode budget" are the reverse, correct base64 whose bytes must be refused. The last
  // text is a single character over the limit.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"line break", png_b64_.substr(0, 8) + "\n" + png_b64_.substr(8)},
      {"no padding", unpadded},
      {"not a PNG", base64_encode(std::string(100, 'a'))},
      {"decode budget", base64_encode(huge_header)},
      {"too long", std::string(kMaxBase64Bytes + 1, 'A')},
  };
  for (const auto& c : cases) {
    // A fresh id for each case keeps a payload or record left by one case from being blamed on
    // another.
    auto id = Uuid::v4();
    auto r = copy_image_to_clipboard(nullptr, c.text, false, id.str());
    EXPECT_EQ(error_of(r)["category"], "invalidPayload") << c.name;
    EXPECT_EQ(error_of(r)["retryable"], false) << c.name;
    EXPECT_EQ(payload_files_of(id), 0u) << c.name;
    EXPECT_FALSE(is_helper_registered(id)) << c.name;
  }
}

TEST_F(Clipboard, OutcomesOfStandInHelpers) {
  // A case without a category expects success, and its two flags are then not looked at. In the
  // last case the ready line alone settles the result: neither the extra output nor the script
  // still sleeping may turn it into a failure.
  struct Case {
    const char* name;
    std::string body;
    std::optional<const char*> category;
    bool retryable, acknowledged;
  } cases[] = {
      {"ready", R"(printf '{"event":"ready","operationId":"%s"}\n' "$3")", std::nullopt, false,
       false},
      {"failed",
       R"(printf '{"event":"failed","operationId":"%s","category":"nativeFailure"}\n' "$3")",
       "nativeFailure", true, false},
      {"silent exit", "exit 0", "unexpectedEof", true, false},
      {"wrong id",
       R"(echo '{"event":"ready","operationId":"00000000-0000-0000-0000-000000000000"}')",
       "wrongOperationId", false, false},
      {"ready, then more output",
       R"(printf '{"event":"ready","operationId":"%s"}\nmore\n' "$3"; sleep 5)", std::nullopt,
       false, false},
  };
  for (const auto& c : cases) {
    // The index of the case goes into the script name, so each case has a file of its own.
    stand_in(std::string("helper-") + std::to_string(&c - cases) + ".sh", c.body);
    // The same id serves every case, which works only because each run removes its record at the
    // end. It is given in capitals, while the results are compared with the canonical form.
    const std::string upper = "ABCDEF01-2345-4678-9ABC-DEF012345678";
    auto id = *Uuid::parse(upper);
    auto r = copy_image_to_clipboard(nullptr, png_b64_, false, upper);
    if (!c.category) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().dump();
      EXPECT_EQ(r->at("operationId"), id.str()) << c.name;
      EXPECT_EQ(r->at("phase"), "ready") << c.name;
      EXPECT_TRUE(r->at("durationMs").is_number_unsigned()) << c.name;
    } else {
      EXPECT_EQ(error_of(r)["category"], *c.category) << c.name;
      EXPECT_EQ(error_of(r)["operationId"], id.str()) << c.name;
      EXPECT_EQ(error_of(r)["retryable"], c.retryable) << c.name;
      EXPECT_EQ(error_of(r)["deliveryAcknowledged"], c.acknowledged) << c.name;
    }
    // Every ending leaves nothing: payload finalised, record gone, next copy admitted.
    EXPECT_EQ(payload_files_of(id), 0u) << c.name;
    EXPECT_FALSE(is_helper_registered(id)) << c.name;
    EXPECT_EQ(lock_helper_registry()->active_operation, std::nullopt) << c.name;
  }
}

TEST_F(Clipboard, HelperReceivesTheDocumentedCommandLine) {
  auto log = write_script("args.log", "");
  // The script writes one argument per line and then still has to print a ready event, as the copy
  // would otherwise fail before the log is read.
  stand_in("echo-args.sh", "printf '%s\\n' \"$@\" > " + log.string() +
                               R"(; printf '{"event":"ready","operationId":"%s"}\n' "$3")");
  auto id = Uuid::v4();
  ASSERT_TRUE(copy_image_to_clipboard(nullptr, png_b64_, false, id.str()).ok());
  auto text = read_file(log);
  std::string s(text.begin(), text.end());
  std::vector<std::string> lines;
  // A piece is taken only when a newline follows it, so the end of the file adds no empty entry.
  for (size_t a = 0, b; (b = s.find('\n', a)) != std::string::npos; a = b + 1)
    lines.push_back(s.substr(a, b - a));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "--clipboard-helper");
  EXPECT_EQ(lines[1], "--operation-id");
  EXPECT_EQ(lines[2], id.str());
  EXPECT_EQ(lines[3], "--png");
  EXPECT_EQ(parse_payload_file_name(lines[4]), id);
  EXPECT_TRUE(std::filesystem::path(lines[4]).is_absolute());
  EXPECT_EQ(lines[5], "--payload-identity");
  EXPECT_TRUE(parse_payload_identity(lines[6]).has_value());
}

TEST_F(Clipboard, StopAndShutdownEndTheRunAsShutdown) {
  // Flag set before the helper starts: no helper runs, the payload is finalised.
  stand_in("never.sh", "touch /tmp/pixmaron-clipboard-test-never; sleep 5");
  // The record is built and registered by hand and passed straight to the run, because the flag
  // has to be up before the run begins. A copy through the command would make its own record.
  auto record = std::make_shared<ClipboardHelperRecord>(Uuid::v4());
  {
    auto g = lock_helper_registry();
    g->helpers[record->operation_id] = record;
    g->active_operation = record->operation_id;
  }
  record->shutdown_requested = true;
  auto out = run_clipboard_helper_operation(nullptr, png_b64_, record, false);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().category, Category::Shutdown);
  EXPECT_TRUE(out.error().retryable);
  EXPECT_FALSE(std::filesystem::exists("/tmp/pixmaron-clipboard-test-never"));
  EXPECT_EQ(payload_files_of(record->operation_id), 0u);
  EXPECT_FALSE(is_helper_registered(record->operation_id));

  // Stop while a silent helper runs.
  stand_in("silent.sh", "sleep 10");
  auto id = Uuid::v4();
  // Stopping an unknown id is an error, so the thread first waits up to a second for the
  // registration. The further 200 ms give the helper time to start, so that the stop meets a
  // running process.
  std::thread stopper([&] {
    for (int i = 0; i < 100 && !is_helper_registered(id); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(stop_clipboard_operation(id.str()).ok());
  });
  // The script would sleep for ten seconds, so an end within five shows that the stop cut the run
  // short.
  auto t0 = Clock::now();
  auto r = copy_image_to_clipboard(nullptr, png_b64_, false, id.str());
  stopper.join();
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(error_of(r)["category"], "shutdown");
  EXPECT_EQ(error_of(r)["retryable"], true);
}

TEST_F(Clipboard, TimedOutHelperAndAFinishedOperationLeftForASweep) {
  // With these limits a silent helper is given up after 400 ms, about twenty polls, long before
  // the script's ten seconds are over. They stay in force for the second copy too, whose helper
  // answers at once.
  HelperWaitLimits fast;
  fast.progress_after = 200ms;
  fast.time_limit = 400ms;
  fast.poll_interval = 20ms;
  set_helper_wait_limits_for_testing(fast);
  stand_in("silent.sh", "sleep 10");
  auto r = copy_image_to_clipboard(nullptr, png_b64_, false, std::nullopt);
  EXPECT_EQ(error_of(r)["category"], "timedOut");

  // An operation whose run has finished but that is still registered does not keep copies out.
  auto left = std::make_shared<ClipboardHelperRecord>(Uuid::v4());
  {
    auto g = left->run_state.lock();
    // Finished but still in the registry and still named as active: compare the busy case above,
    // where run_finished is not set.
    g->run_started = g->run_finished = true;
  }
  {
    auto g = lock_helper_registry();
    g->helpers[left->operation_id] = left;
    g->active_operation = left->operation_id;
  }
  stand_in("ready.sh", R"(printf '{"event":"ready","operationId":"%s"}\n' "$3")");
  r = copy_image_to_clipboard(nullptr, png_b64_, false, std::nullopt);
  EXPECT_TRUE(r.ok()) << error_of(r).dump();
  // The copy did more than get past the old operation: its record is gone as well, although the
  // test never called a sweep.
  EXPECT_FALSE(is_helper_registered(left->operation_id));
}

TEST_F(Clipboard, RequestRestart) {
  // The first request succeeds and moves the phase to RestartPending. That phase is also what
  // refuses the second request and, further down, a copy.
  EXPECT_TRUE(request_restart(nullptr).ok());
  EXPECT_EQ(lock_helper_registry()->registry_phase, HelperRegistryPhase::RestartPending);
  EXPECT_EQ(
      error_of(request_restart(nullptr)).dump(),
      R"({"category":"shutdown","deliveryAcknowledged":false,"operationId":null,"retryable":true})");
  // The exit sweep that follows a restart request settles and keeps the phase.
  EXPECT_TRUE(sweep_clipboard_helpers());
  EXPECT_EQ(lock_helper_registry()->registry_phase, HelperRegistryPhase::RestartPending);
  EXPECT_EQ(error_of(copy_image_to_clipboard(nullptr, png_b64_, false, std::nullopt))["category"],
            "shutdown");

  // During a copy: the copy is stopped, the restart goes through once it has been cleaned up.
  reset_helper_registry_for_testing();
  stand_in("silent.sh", "sleep 10");
  // Written by the copying thread and read only after join, so it needs no lock.
  Result<json, json> copy = json(nullptr);
  std::thread t([&] { copy = copy_image_to_clipboard(nullptr, png_b64_, false, std::nullopt); });
  // Waits up to two seconds for the copy to be admitted; a restart requested earlier would close
  // the registry first, and the copy would be refused without ever having run.
  for (int i = 0; i < 200 && !lock_helper_registry()->active_operation; ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(request_restart(nullptr).ok());
  t.join();
  EXPECT_EQ(error_of(copy)["category"], "shutdown");

  // After an exit sweep a restart is refused.
  reset_helper_registry_for_testing();
  // A sweep with no restart request before it leaves the registry closed for good, unlike the one
  // above that found RestartPending and kept it.
  sweep_clipboard_helpers();
  EXPECT_EQ(error_of(request_restart(nullptr))["category"], "shutdown");
  // The last token cannot be claimed.
  reset_helper_registry_for_testing();
  // At the largest 64-bit value there is no next token to count up to, so the request is refused
  // rather than letting the counter wrap to zero.
  lock_helper_registry()->next_restart_token = UINT64_MAX;
  EXPECT_EQ(error_of(request_restart(nullptr))["category"], "shutdown");
}

// The trace lines of a run: read back from the support trace log in a private data directory.
TEST_F(Clipboard, TraceLinesOfARun) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "pixmaron-clipboard-trace-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so tmpl holds the real directory name
  // from here on.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::optional<std::string> old;
  if (const char* d = std::getenv("XDG_DATA_HOME")) old = d;
  ::setenv("XDG_DATA_HOME", tmpl.c_str(), 1);
  // Returns the lines that mention the id, in file order, each cut down to its event and detail.
  // Searching by id is why both copies below are given one explicitly.
  auto lines_of = [&](const Uuid& id) {
    auto bytes = read_file(std::filesystem::path(tmpl) / "app.pixmaron/pixmaron-support-trace.log");
    std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> out;
    for (size_t a = 0, b; (b = text.find('\n', a)) != std::string::npos; a = b + 1) {
      std::string line = text.substr(a, b - a);
      if (line.find(id.str()) == std::string::npos) continue;
      // event TAB detail, after time, version and the boundary marker
      size_t t = 0;
      // Each round moves t just past the next tab, so after three rounds it stands at the start of
      // the event name.
      for (int k = 0; k < 3; ++k) t = line.find('\t', t) + 1;
      out.push_back(line.substr(t));
    }
    return out;
  };

  stand_in("ready.sh", R"(printf '{"event":"ready","operationId":"%s"}\n' "$3")");
  auto ok = Uuid::v4();
  auto r = copy_image_to_clipboard(nullptr, png_b64_, false, ok.str());
  ASSERT_TRUE(r.ok());
  // The duration differs from run to run, so it is taken from the result; the trace must report
  // the very same number.
  const std::string ms = std::to_string(r->at("durationMs").get<uint64_t>());
  // Comparing the whole list also proves that the run wrote these two lines and no others, in this
  // order.
  EXPECT_EQ(lines_of(ok),
            (std::vector<std::string>{
                "clipboard.helper.started\tphase=starting duration_ms=0 operation_id=" + ok.str(),
                "clipboard.helper.finished\tphase=ready duration_ms=" + ms +
                    " operation_id=" + ok.str()}));

  auto bad = Uuid::v4();
  (void)copy_image_to_clipboard(nullptr, "", false, bad.str());
  auto lines = lines_of(bad);
  ASSERT_EQ(lines.size(), 2u);
  // A failed copy returns no duration, so the line is checked in two parts around the number.
  // Searching backwards from position 0 can match only at the start of the line.
  EXPECT_EQ(lines[1].rfind("clipboard.helper.finished\tphase=failed duration_ms=", 0), 0u);
  EXPECT_NE(lines[1].find(" operation_id=" + bad.str() + " category=invalidPayload"),
            std::string::npos);

  if (old)
    ::setenv("XDG_DATA_HOME", old->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(tmpl);
}

TEST_F(Clipboard, CopyThroughTheRealHelperOnAPrivateXServer) {
  // Its display is the one in DISPLAY while x lives, so the helper and xclip both meet on this
  // server.
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  auto built_in = built_in_helper_program();
  ASSERT_TRUE(built_in) << "the executable carries no helper program";
  // This test binary in helper mode, and the helper program built into it, which the
  // application starts.
  for (const std::string& program : {std::string("/proc/self/exe"), *built_in}) {
    SCOPED_TRACE(program);
    set_helper_program_for_testing(program);
    auto rgba = test_rgba(64, 48);
    auto r = copy_image_to_clipboard(
        nullptr, base64_encode(make_png(64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba)), false,
        std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().dump();
    auto png = xclip_read_png();
    ASSERT_TRUE(png);
    uint32_t w = 0, h = 0;
    // The pixels are compared rather than the file, as the helper is free to encode an image
    // again.
    EXPECT_EQ(decode_rgba(*png, w, h), rgba);
    EXPECT_EQ(payload_files_of(*Uuid::parse(r->at("operationId").get<std::string>())), 0u);
    // A PNG whose header passes and whose image data is cut off: the helper refuses it, and its
    // category comes back as the helper wrote it.
    auto cut = make_png(64, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
    // The signature and IHDR fill the first 33 bytes, so 60 bytes keep the header whole and end
    // inside what follows it.
    cut.resize(60);
    auto bad = copy_image_to_clipboard(nullptr, base64_encode(cut), false, std::nullopt);
    EXPECT_EQ(error_of(bad)["category"], "invalidPayload");
    EXPECT_EQ(error_of(bad)["deliveryAcknowledged"], false);
    EXPECT_EQ(payload_files_of(*Uuid::parse(error_of(bad)["operationId"].get<std::string>())), 0u);
  }
}

TEST_F(Clipboard, AcknowledgedOwnerIsTheApplicationItself) {
  PrivateXServer x;
  ASSERT_TRUE(x.ok());
  // No helper may run for this copy: a helper program that cannot start would fail it.
  set_helper_program_for_testing("/nonexistent/helper");
  auto rgba = test_rgba(40, 30);
  auto png = make_png(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba);
  Uuid op = Uuid::v4();
  auto r = copy_image_to_clipboard(nullptr, base64_encode(png), true, op.str());
  ASSERT_TRUE(r.ok()) << r.error().dump();
  EXPECT_EQ(r->at("operationId"), op.str());
  // Served by this process, byte for byte, and still there on a second read.
  for (int i = 0; i < 2; ++i) {
    auto got = xclip_read_png();
    ASSERT_TRUE(got) << "read " << i;
    EXPECT_EQ(*got, png);
  }
  // A second copy replaces the first.
  auto rgba2 = test_rgba(8, 8);
  auto png2 = make_png(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba2);
  ASSERT_TRUE(copy_image_to_clipboard(nullptr, base64_encode(png2), true, std::nullopt).ok());
  auto got = xclip_read_png();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, png2);

  // Data that is not a PNG is refused and leaves the clipboard as it was.
  auto bad = copy_image_to_clipboard(nullptr, base64_encode(std::string("GIF89a....")), true,
                                     std::nullopt);
  // This text was valid base64 with the wrong signature. The next one fails a step earlier, as a
  // space and an exclamation mark are not in the base64 alphabet.
  EXPECT_EQ(error_of(bad)["category"], "invalidPayload");
  bad = copy_image_to_clipboard(nullptr, "not base64!", true, std::nullopt);
  EXPECT_EQ(error_of(bad)["category"], "invalidPayload");
  got = xclip_read_png();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, png2);
  // The selection is given up while the server is still running; x stops it when the test returns.
  release_in_process_owner();
}

// The helper check settles by returning true and the worker check by returning 1. A 0 from the
// workers does not count, or the first drain would end at cycle 3.
TEST(ExitDrain, RunsBothChecksEveryCycleUntilBothSettle) {
  int helper_calls = 0, worker_calls = 0;
  drain_until_settled(
      1ms, [&] { return ++helper_calls >= 3; }, [&] { return ++worker_calls >= 5 ? 1 : 0; });
  // The helper check was settled from its third call but is called on through cycle 5, so an early
  // success of one check never skips it in later cycles.
  EXPECT_EQ(helper_calls, 5);
  EXPECT_EQ(worker_calls, 5);
  helper_calls = worker_calls = 0;
  drain_until_settled(
      1ms, [&] { return ++helper_calls >= 4; }, [&] { return ++worker_calls >= 2 ? 1 : 2; });
  // Now the workers settle first, in cycle 2, and are still asked in cycles 3 and 4 until the
  // helper check follows.
  EXPECT_EQ(worker_calls, 4);
}

}  // namespace
}  // namespace pixmaron::clipboard
