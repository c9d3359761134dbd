// JSON and text forms of the capture session types.
#include <gtest/gtest.h>

#include "capture/capture_types.hpp"

namespace pixmaron::capture {
namespace {

// Pins the JSON and text forms of the capture session types by feeding literal values to the
// readers and writers and comparing the results. The reader tests walk tables of accepted and
// refused inputs, and most refusals are compared with the whole error message, so rewording a
// message fails here as surely as a change in parsing does. The writer tests go the other way,
// building leases, results, views and coordinator errors in memory and comparing what is written.
// The tests share just the two id strings below and can run in any order.
const char* kReq = "5a8f3c1e-2b4d-4e6f-8a9b-0c1d2e3f4a5b";
// Made of digits alone, so letter case cannot matter for it; kReq holds the letters that the case
// checks need.
const char* kSes = "11111111-2222-4333-8444-555555555555";

// Every row spells the same continuation differently, so one set of expectations after the loop
// header serves them all. A new row must therefore carry kReq, kSes and the region action in some
// form.
TEST(CaptureContinuationReader, AcceptedForms) {
  struct Case {
    const char* name;
    json input;
  };
  // The same id as kReq in capitals. Reading it and writing it back must give kReq, which shows
  // that the text is rebuilt from the parsed id and not kept as it came in.
  const std::string upper = "5A8F3C1E-2B4D-4E6F-8A9B-0C1D2E3F4A5B";
  std::vector<Case> cases = {
      {"object", json{{"requestId", kReq}, {"sessionId", kSes}, {"action", "region"}}},
      {"extra key ignored",
       json{{"requestId", kReq}, {"sessionId", kSes}, {"action", "region"}, {"windowLabel", "x"}}},
      {"upper-case id", json{{"requestId", upper}, {"sessionId", kSes}, {"action", "region"}}},
      {"braced id",
       json{{"requestId", "{" + std::string(kReq) + "}"}, {"sessionId", kSes}, {"action", "region"}}},
      {"urn id",
       json{{"requestId", "urn:uuid:" + std::string(kReq)}, {"sessionId", kSes}, {"action", "region"}}},
      {"array", json::array({kReq, kSes, "region"})},
      {"action as single-key map",
       json{{"requestId", kReq}, {"sessionId", kSes}, {"action", {{"region", nullptr}}}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT leaves the whole test at the first refused row, so later rows do not run; it also
    // keeps the value from being read out of a failed result.
    auto r = read_capture_continuation(c.input);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->request_id.str(), kReq);  // always written lower-case
    EXPECT_EQ(r->session_id.str(), kSes);
    EXPECT_EQ(r->action, CaptureAction::Region);
    // The same input goes through the legacy reader, which has its own action type. Every row uses
    // region because both action sets contain it; markup would be refused here.
    auto legacy = read_legacy_capture_continuation(c.input);
    ASSERT_TRUE(legacy.ok()) << legacy.error();
    EXPECT_EQ(legacy->action, LegacyCaptureAction::Region);
  }
}

TEST(CaptureContinuationReader, RefusedForms) {
  struct Case {
    const char* name;
    json input;
    // Compared with the complete message, not a part of it.
    const char* general;  // reason for CaptureContinuation (nullptr: accepted)
    // Kept apart from the general reason because the two readers differ in the struct name they
    // report and in the list of actions they accept.
    const char* legacy;   // reason for LegacyCaptureContinuation
  };
  // The message lists the names in a fixed order with markup last, so adding or reordering an
  // action means editing this text. It must stay declared before the table, whose rows hold
  // pointers into it.
  const std::string all =
      "unknown variant `shot`, expected one of `screen`, `region`, `window`, `quick`, `ocr`, "
      "`translate`, `beautify`, `gif`, `scroll`, `markup`";
  // The legacy list is the one above without markup, which is why the markup row is accepted by
  // the general reader and refused by the legacy one.
  const std::string nine =
      "unknown variant `markup`, expected one of `screen`, `region`, `window`, `quick`, `ocr`, "
      "`translate`, `beautify`, `gif`, `scroll`";
  // The array rows sit one element either side of the right length: 2 and 4 are both refused with
  // the length found, so a surplus element is an error although a surplus object key is ignored.
  std::vector<Case> cases = {
      {"markup is not legacy", json{{"requestId", kReq}, {"sessionId", kSes}, {"action", "markup"}},
       nullptr, nine.c_str()},
      {"missing sessionId", json{{"requestId", kReq}, {"action", "region"}},
       "missing field `sessionId`", "missing field `sessionId`"},
      {"unknown action", json{{"requestId", kReq}, {"sessionId", kSes}, {"action", "shot"}},
       all.c_str(), nullptr},
      {"bad id", json{{"requestId", "not-a-uuid"}, {"sessionId", kSes}, {"action", "region"}},
       "invalid value: string \"not-a-uuid\", expected a formatted UUID string",
       "invalid value: string \"not-a-uuid\", expected a formatted UUID string"},
      {"short array", json::array({kReq, kSes}),
       "invalid length 2, expected struct CaptureContinuation with 3 elements",
       "invalid length 2, expected struct LegacyCaptureContinuation with 3 elements"},
      {"long array", json::array({kReq, kSes, "region", 1}),
       "invalid length 4, expected struct CaptureContinuation with 3 elements",
       "invalid length 4, expected struct LegacyCaptureContinuation with 3 elements"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = read_capture_continuation(c.input);
    if (c.general) {
      ASSERT_FALSE(g.ok());
      EXPECT_EQ(g.error(), c.general);
    } else {
      EXPECT_TRUE(g.ok());
    }
    auto l = read_legacy_capture_continuation(c.input);
    if (c.legacy) {
      ASSERT_FALSE(l.ok());
      // The row named "unknown action" also has a null legacy reason but is left out of this
      // expectation, since "shot" is no legacy action either. The match is on the row's name, so
      // renaming the row means changing this string too.
      EXPECT_EQ(l.error(), c.legacy);
    } else if (std::string(c.name) != "unknown action") {
      EXPECT_TRUE(l.ok());
    }
  }
  // A value that is neither an object nor an array names the record it expected.
  auto n = read_capture_continuation(json(5));
  ASSERT_FALSE(n.ok());
  // Looks for a part of the message, so the wording that describes the number 5 is left open.
  EXPECT_NE(n.error().find("expected struct CaptureContinuation"), std::string::npos);
}

TEST(EnumReaders, NamesAndSingleKeyMaps) {
  EXPECT_EQ(*read_capture_phase(json("pendingIndeterminate")), CapturePhase::PendingIndeterminate);
  // A variant may also be written as an object whose one key is its name, with null as the value;
  // a value such as 1 under that key is refused further down.
  EXPECT_EQ(*read_capture_phase(json{{"cancelled", nullptr}}), CapturePhase::Cancelled);
  EXPECT_EQ(*read_finalize_kind(json("save")), FinalizeKind::Save);
  EXPECT_EQ(*read_legacy_consumer_outcome(json("deliveryFailed")),
            LegacyConsumerOutcome::DeliveryFailed);
  EXPECT_EQ(*read_capture_action(json("markup")), CaptureAction::Markup);

  // An empty reason means that the input must be refused but the wording is not pinned.
  struct Refused {
    json input;
    std::string reason;
  };
  // "Delayed" differs from an accepted name by its capital alone, so the match is case-sensitive.
  // An object with two keys is refused even though both keys are valid names.
  std::vector<Refused> refused = {
      {json("Delayed"),
       "unknown variant `Delayed`, expected one of `delayed`, `capturing`, `selecting`, "
       "`annotating`, `finalizing`, `pendingIndeterminate`, `cancelled`"},
      {json{{"delayed", nullptr}, {"capturing", nullptr}},
       "invalid value: map, expected map with a single key"},
      {json{{"delayed", 1}}, ""},
      {json(3), ""},
  };
  for (auto& r : refused) {
    auto out = read_capture_phase(r.input);
    ASSERT_FALSE(out.ok()) << r.input.dump();
    if (!r.reason.empty()) EXPECT_EQ(out.error(), r.reason);
  }
  auto kind = read_finalize_kind(json("print"));
  ASSERT_FALSE(kind.ok());
  // With two variants the message reads "expected `copy` or `save`", without the "one of" used for
  // longer lists.
  EXPECT_EQ(kind.error(), "unknown variant `print`, expected `copy` or `save`");
}

TEST(PixelRectReader, ObjectArrayAndRanges) {
  // The extra key z is ignored, as unknown keys are in the continuation reader.
  EXPECT_EQ(*read_pixel_rect(json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"z", 9}}),
            (PixelRect{1, 2, 3, 4}));
  // Array elements are taken by position as x, y, width, height.
  EXPECT_EQ(*read_pixel_rect(json::array({5, 6, 7, 8})), (PixelRect{5, 6, 7, 8}));
  // 4294967295 is the largest 32-bit unsigned value and must survive unchanged; one more,
  // 4294967296, is refused below, as are -1 and 1.5, so nothing is wrapped or rounded.
  EXPECT_EQ(*read_pixel_rect(json::array({0, 0, 4294967295u, 1})),
            (PixelRect{0, 0, 4294967295u, 1}));
  struct Refused {
    json input;
    std::string part;
  };
  std::vector<Refused> refused = {
      {json{{"x", 1}, {"y", 2}, {"width", 3}}, "missing field `height`"},
      {json::array({1, 2, 3}), "invalid length 3, expected struct PixelRect with 4 elements"},
      {json::array({-1, 2, 3, 4}), "expected u32"},
      {json::array({1.5, 2, 3, 4}), "expected u32"},
      {json::array({4294967296ull, 2, 3, 4}), "expected u32"},
      {json("rect"), "expected struct PixelRect"},
  };
  for (auto& r : refused) {
    auto out = read_pixel_rect(r.input);
    ASSERT_FALSE(out.ok()) << r.input.dump();
    EXPECT_NE(out.error().find(r.part), std::string::npos) << out.error();
  }
}

TEST(CaptureLeaseWriter, KeysNullLabelAndOrder) {
  // Built from the capital spelling of the id, while the expected output has kReq in lower case.
  CaptureLease lease{*Uuid::parse("5A8F3C1E-2B4D-4E6F-8A9B-0C1D2E3F4A5B"), *Uuid::parse(kSes),
                     CaptureAction::Region, CapturePhase::Delayed, std::nullopt};
  // An absent window label is written as an explicit null; the key is not dropped.
  json j = to_json(lease);
  EXPECT_EQ(j, (json{{"requestId", kReq},
                     {"sessionId", kSes},
                     {"action", "region"},
                     {"phase", "delayed"},
                     {"activeWindowLabel", nullptr}}));
  // Comparing the raw text also fixes the key order and the lack of spaces, which a reader of the
  // text may depend on.
  EXPECT_EQ(lease_json_text(lease), std::string("{\"requestId\":\"") + kReq + "\",\"sessionId\":\"" +
                                        kSes +
                                        "\",\"action\":\"region\",\"phase\":\"delayed\","
                                        "\"activeWindowLabel\":null}");

  // The lease inside gets fresh random ids, yet the expected JSON has none: a busy answer gives
  // the holder's action, phase and label but not its ids. The label's key here is windowLabel, not
  // activeWindowLabel as in the lease.
  AcquireCaptureResult busy{AcquireCaptureResult::Status::CaptureBusy,
                            {Uuid::v4(), Uuid::v4(), CaptureAction::Markup,
                             CapturePhase::Annotating, std::string("region-overlay-0")}};
  EXPECT_EQ(to_json(busy), (json{{"status", "captureBusy"},
                                 {"action", "markup"},
                                 {"phase", "annotating"},
                                 {"windowLabel", "region-overlay-0"}}));
  EXPECT_EQ(to_json(CaptureReleaseResult::release()), (json{{"status", "released"}}));

  QuickMarkupSessionView view{Uuid::nil(), {1, 2, 255}, {10, 20}, std::nullopt, std::nullopt};
  json v = to_json(view);
  // Image bytes are written as an array of numbers; 255 shows that they are treated as unsigned.
  EXPECT_EQ(v["png"], json::array({1, 2, 255}));
  EXPECT_TRUE(v["crop"].is_null());
}

// Each error has two spellings: JSON with a camelCase code and keys, and a text form with a
// capitalised name and snake_case fields.
TEST(CoordinatorError, JsonAndTextForms) {
  using E = CaptureCoordinatorError;
  const Uuid req = *Uuid::parse(kReq);
  const Uuid ses = *Uuid::parse(kSes);
  struct Case {
    E error;
    json json_form;
    std::string text_form;
  };
  // In the text form ids and numbers stand bare, strings are quoted and escaped, and optional
  // labels appear as None or Some(...). For the message say "no" plus a newline, JSON holds the
  // characters themselves while the text shows backslash escapes. Rows with two values of one type
  // use different ones where they can, so swapped arguments show up.
  std::vector<Case> cases = {
      {E::stale_request(req), json{{"code", "staleRequest"}, {"requestId", kReq}},
       std::string("StaleRequest { request_id: ") + kReq + " }"},
      {E::invalid_transition(CapturePhase::Selecting, CapturePhase::Capturing),
       json{{"code", "invalidTransition"}, {"from", "selecting"}, {"next", "capturing"}},
       "InvalidTransition { from: Selecting, next: Capturing }"},
      {E::conflicting_terminal(), json{{"code", "conflictingTerminal"}}, "ConflictingTerminal"},
      {E::invalid_window_label(), json{{"code", "invalidWindowLabel"}}, "InvalidWindowLabel"},
      {E::invalid_crop({1, 2, 3, 4}, {10, 20}),
       json{{"code", "invalidCrop"},
            {"crop", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
            {"sourceBounds", {{"width", 10}, {"height", 20}}}},
       "InvalidCrop { crop: PixelRect { x: 1, y: 2, width: 3, height: 4 }, source_bounds: "
       "SourceBounds { width: 10, height: 20 } }"},
      {E::unauthorized_window(std::nullopt, "pin-0"),
       json{{"code", "unauthorizedWindow"}, {"activeWindowLabel", nullptr},
            {"callerWindowLabel", "pin-0"}},
       "UnauthorizedWindow { active_window_label: None, caller_window_label: \"pin-0\" }"},
      {E::unauthorized_window(std::string("quick-markup"), "main"),
       json{{"code", "unauthorizedWindow"}, {"activeWindowLabel", "quick-markup"},
            {"callerWindowLabel", "main"}},
       "UnauthorizedWindow { active_window_label: Some(\"quick-markup\"), caller_window_label: "
       "\"main\" }"},
      {E::legacy_terminal_not_allowed(LegacyCaptureAction::Region, LegacyConsumerOutcome::Delivered,
                                      CapturePhase::Capturing),
       json{{"code", "legacyTerminalNotAllowed"}, {"action", "region"}, {"outcome", "delivered"},
            {"phase", "capturing"}},
       "LegacyTerminalNotAllowed { action: Region, outcome: Delivered, phase: Capturing }"},
      {E::legacy_action_mismatch(CaptureAction::Gif, LegacyCaptureAction::Scroll),
       json{{"code", "legacyActionMismatch"}, {"expected", "gif"}, {"actual", "scroll"}},
       "LegacyActionMismatch { expected: Gif, actual: Scroll }"},
      {E::finalization_kind_mismatch(FinalizeKind::Copy, FinalizeKind::Save),
       json{{"code", "finalizationKindMismatch"}, {"expected", "copy"}, {"actual", "save"}},
       "FinalizationKindMismatch { expected: Copy, actual: Save }"},
      {E::pending_worker_mismatch(Uuid::nil(), Uuid::nil()),
       json{{"code", "pendingWorkerMismatch"},
            {"expected", "00000000-0000-0000-0000-000000000000"},
            {"actual", "00000000-0000-0000-0000-000000000000"}},
       "PendingWorkerMismatch { expected: 00000000-0000-0000-0000-000000000000, actual: "
       "00000000-0000-0000-0000-000000000000 }"},
      {E::cleanup_incomplete(ses, req),
       json{{"code", "cleanupIncomplete"}, {"sessionId", kSes}, {"cleanupId", kReq}},
       std::string("CleanupIncomplete { session_id: ") + kSes + ", cleanup_id: " + kReq + " }"},
      {E::cleanup_step_failed(CleanupStep::RestoreFocus, "say \"no\"\n"),
       json{{"code", "cleanupStepFailed"}, {"step", "restoreFocus"}, {"message", "say \"no\"\n"}},
       "CleanupStepFailed { step: RestoreFocus, message: \"say \\\"no\\\"\\n\" }"},
      {E::invalid_source_bounds(0, 7),
       json{{"code", "invalidSourceBounds"}, {"width", 0}, {"height", 7}},
       "InvalidSourceBounds { width: 0, height: 7 }"},
      {E::internal(kCoordinatorLockPoisoned),
       json{{"code", "internal"}, {"message", "capture coordinator lock poisoned"}},
       "Internal { message: \"capture coordinator lock poisoned\" }"},
  };
  for (auto& c : cases) {
    // The rows have no name, so the expected text identifies the failing one.
    SCOPED_TRACE(c.text_form);
    EXPECT_EQ(c.error.to_json(), c.json_form);
    EXPECT_EQ(c.error.text(), c.text_form);
  }
  // The 32 codes, numbered in order.
  EXPECT_EQ(json_name(CoordinatorErrorCode::StaleRequest), "staleRequest");
  // Casting from a number ties each name to its position: counting from 0, the last of the 32
  // codes is 31. Inserting a code in the middle shifts those after it and fails here.
  EXPECT_EQ(json_name(static_cast<CoordinatorErrorCode>(20)), "markupNotRepresentable");
  EXPECT_EQ(json_name(static_cast<CoordinatorErrorCode>(31)), "internal");
  EXPECT_EQ(text_name(static_cast<CoordinatorErrorCode>(24)), "PendingWorkerInProgress");
}

}  // namespace
}  // namespace pixmaron::capture
