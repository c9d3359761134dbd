// The status line and its classification, the identity text and the trace detail.
#include <gtest/gtest.h>

#include "clipboard/helper_protocol.hpp"

namespace pixmaron::clipboard {
namespace {

// Pins the text formats the clipboard helper and its parent exchange, with one fixed operation id
// shared by the tests. A status line is formatted from an event and an optional category, and
// parsing turns a line back into a verdict for the expected operation. Category names are checked
// both ways, since the lines carry them as text. The identity text and the trace detail are tested
// on their own, including overflow and rounding.
const Uuid kOp = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

TEST(HelperStatusLine, ReadyHasTwoKeysAndFailedHasCategoryLast) {
  // Without a category the key is left out altogether, not written as null. The whole text is
  // compared, so key order and the lack of spaces count as well.
  EXPECT_EQ(format_helper_status(kOp, "ready", std::nullopt),
            R"({"event":"ready","operationId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
  EXPECT_EQ(format_helper_status(kOp, "failed", Category::PermissionDenied),
            R"({"event":"failed","operationId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301",)"
            R"("category":"permissionDenied"})");
}

TEST(HelperStatusLine, CategoryNamesRoundTripInOrder) {
  // The position in this array is the enum's numeric value, so inserting or reordering a category
  // means changing both together.
  const char* names[] = {
      "invalidOperationId", "invalidPayload", "permissionDenied", "unsupported", "spawnFailed",
      "nativeFailure",      "unexpectedEof",  "wrongOperationId", "timedOut",    "shutdown",
      "reapFailed",         "busy",           "internal"};
  for (int i = 0; i < 13; ++i) {
    EXPECT_STREQ(clipboard_category_name(static_cast<Category>(i)), names[i]);
    EXPECT_EQ(clipboard_category_from_name(names[i]), static_cast<Category>(i));
  }
  // Names are matched with their exact case; "busy" is the valid spelling.
  EXPECT_FALSE(clipboard_category_from_name("Busy"));
}

struct LineCase {
  const char* name;
  std::string line;
  bool ready;
  Category category;  // when not ready
};

TEST(HelperStatusLine, ClassificationTable) {
  const std::string id = kOp.str();
  // The same id as kOp in capitals. The line's id is compared as text, so this counts as another
  // operation, although a payload file name accepts either case.
  const std::string upper = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  // Malformed lines and unknown keys, events or categories all end as UnexpectedEof. A well-formed
  // line for another id gives WrongOperationId even when it is a failure with a valid category, so
  // a foreign "busy" is never reported as this operation's. A null category counts as absent: fine
  // for ready, not enough for failed. Keys are compared after JSON unescaping, so the escaped
  // "event" passes.
  const LineCase cases[] = {
      {"ready", R"({"event":"ready","operationId":")" + id + "\"}\n", true, {}},
      {"ready, category null",
       R"({"event":"ready","operationId":")" + id +
           R"(","category":null})"
           "\n",
       true,
       {}},
      {"spaces and CR around",
       " \t{\"event\":\"ready\",\"operationId\":\"" + id + "\"} \r\n",
       true,
       {}},
      {"keys in another order",
       R"({"operationId":")" + id +
           R"(","event":"ready"})"
           "\n",
       true,
       {}},
      {"failed with category",
       R"({"event":"failed","operationId":")" + id +
           R"(","category":"nativeFailure"})"
           "\n",
       false, Category::NativeFailure},
      {"failed without category", R"({"event":"failed","operationId":")" + id + "\"}\n", false,
       Category::UnexpectedEof},
      {"failed, category null",
       R"({"event":"failed","operationId":")" + id +
           R"(","category":null})"
           "\n",
       false, Category::UnexpectedEof},
      {"ready with a category",
       R"({"event":"ready","operationId":")" + id +
           R"(","category":"busy"})"
           "\n",
       false, Category::UnexpectedEof},
      {"upper-case id", R"({"event":"ready","operationId":")" + upper + "\"}\n", false,
       Category::WrongOperationId},
      {"failed for another operation",
       R"({"event":"failed","operationId":"00000000-0000-0000-0000-000000000000","category":"busy"})"
       "\n",
       false, Category::WrongOperationId},
      {"extra key",
       R"({"event":"ready","operationId":")" + id +
           R"(","x":"y"})"
           "\n",
       false, Category::UnexpectedEof},
      {"category in other case",
       R"({"event":"failed","operationId":")" + id +
           R"(","category":"Busy"})"
           "\n",
       false, Category::UnexpectedEof},
      {"duplicate key", R"({"event":"ready","event":"ready","operationId":")" + id + "\"}\n", false,
       Category::UnexpectedEof},
      {"wrong value type", R"({"event":1,"operationId":")" + id + "\"}\n", false,
       Category::UnexpectedEof},
      {"missing operationId", "{\"event\":\"ready\"}\n", false, Category::UnexpectedEof},
      {"text after the object", R"({"event":"ready","operationId":")" + id + "\"} x\n", false,
       Category::UnexpectedEof},
      {"not json", "ready\n", false, Category::UnexpectedEof},
      {"array", "[]\n", false, Category::UnexpectedEof},
      {"other event", R"({"event":"done","operationId":")" + id + "\"}\n", false,
       Category::UnexpectedEof},
      {"escaped key", R"({"ev\u0065nt":"ready","operationId":")" + id + "\"}\n", true, {}},
  };
  for (const auto& c : cases) {
    // Both flags start false so that the call has to set them. received becomes true for any of
    // these lines, even one that is not JSON, while accepted follows the ready verdict.
    bool received = false, accepted = false;
    auto v = parse_helper_message(c.line, kOp, received, accepted);
    EXPECT_TRUE(received) << c.name;
    EXPECT_EQ(v.ready, c.ready) << c.name;
    EXPECT_EQ(accepted, c.ready) << c.name;
    // The category has a meaning just for a line that is not ready; the ready rows leave theirs as
    // a filler.
    if (!c.ready) EXPECT_EQ(v.category, c.category) << c.name;
  }
}

TEST(PayloadIdentityText, AcceptsOnlyTwoUnsignedNumbers) {
  struct Case {
    const char* text;
    // nullopt means the text is refused. Both numbers must fit 64 bits: the largest value passes
    // and one more is refused instead of wrapping to 0. A leading plus is allowed if a digit
    // follows; a minus or a space is not.
    std::optional<PayloadIdentity> want;
  } cases[] = {
      {"2049:131", PayloadIdentity{2049, 131}},
      {"+1:+2", PayloadIdentity{1, 2}},
      {"18446744073709551615:0", PayloadIdentity{UINT64_MAX, 0}},
      {"18446744073709551616:0", std::nullopt},
      {"1:2:3", std::nullopt},
      {":2", std::nullopt},
      {"1:", std::nullopt},
      {"-1:2", std::nullopt},
      {"1: 2", std::nullopt},
      {"12", std::nullopt},
      {"+:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_payload_identity(c.text), c.want) << c.text;
}

TEST(HelperTraceDetail, JoinsPiecesAndRoundsDown) {
  using namespace std::chrono;
  EXPECT_EQ(helper_trace_detail("starting", nanoseconds(0), kOp, std::nullopt),
            "phase=starting duration_ms=0 operation_id=" + kOp.str());
  // 1999999 ns is just under 2 ms and is cut to 1, not rounded to 2. The category comes last.
  EXPECT_EQ(helper_trace_detail("failed", nanoseconds(1999999), kOp, Category::TimedOut),
            "phase=failed duration_ms=1 operation_id=" + kOp.str() + " category=timedOut");
  // Without an operation or a category their pieces vanish, leaving no empty key or trailing
  // space. The 999999 ns beyond 15 seconds are dropped.
  EXPECT_EQ(
      helper_trace_detail("ready", seconds(15) + nanoseconds(999999), std::nullopt, std::nullopt),
      "phase=ready duration_ms=15000");
}

}  // namespace
}  // namespace pixmaron::clipboard
