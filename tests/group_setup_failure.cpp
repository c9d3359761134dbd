// Linked into every native test program: a test whose group set-up failed counts as failed.
//
// When a group's SetUpTestSuite fails (an Xvfb that does not start, say), GoogleTest marks each
// of the group's tests "skipped" and prints the same "[  SKIPPED ]" line as for a GTEST_SKIP.
// CTest takes that line for a skip whatever the exit status, so such a run would come out green
// with the group untested. Here each of those tests gets a failure of its own as it starts.
#include <gtest/gtest.h>

namespace {

class GroupSetUpFailure : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    const testing::TestSuite* group = testing::UnitTest::GetInstance()->current_test_suite();
    if (group != nullptr && group->ad_hoc_test_result().Failed())
      ADD_FAILURE() << info.test_suite_name() << "." << info.name()
                    << " did not run: the set-up of its group failed (see above)";
  }
};

const bool registered = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new GroupSetUpFailure);
  return true;
}();

}  // namespace
