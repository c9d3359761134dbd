// Putting a byte argument together from the parts a page sends.
#include "shell/byte_upload.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

using pixmaron::shell::ByteUpload;

namespace {

// Feeds an upload its parts in various orders and checks what it counts, returns and keeps in
// memory. The parts come from seq, which gives n bytes counting up from a start value, so in the
// 8-byte cases offset k holds k + 1 and a correct result equals seq(1, 8) in whatever order the
// parts came. add takes a part at an offset, covered and whole report progress, and take hands out
// the bytes once there is no gap.
std::vector<uint8_t> seq(uint8_t from, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

// Resident memory of this process in bytes.
size_t resident_bytes() {
  // The second field of statm is the resident size in pages, hence the multiplication by the page
  // size.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

// Which sets of parts make an 8-byte upload whole.
TEST(ByteUpload, WholeOnlyWhenEveryByteArrived) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> parts;
    bool whole;
    size_t covered;
  };
  // Progress is the union of the ranges, not the sum of their lengths. The overlapping case with a
  // gap sends 12 bytes, yet [0, 4) and [2, 6) cover only 6 of 8.
  const std::vector<Case> cases = {
      {"two halves", {{0, seq(1, 4)}, {4, seq(5, 4)}}, true, 8},
      {"halves in the other order", {{4, seq(5, 4)}, {0, seq(1, 4)}}, true, 8},
      {"first half sent twice", {{0, seq(1, 4)}, {0, seq(1, 4)}}, false, 4},
      {"overlapping parts that leave a gap", {{0, seq(1, 4)}, {2, seq(3, 4)}, {2, seq(3, 4)}}, false, 6},
      {"overlapping parts that cover it", {{0, seq(1, 5)}, {3, seq(4, 5)}}, true, 8},
      {"three parts with a touching middle", {{0, seq(1, 3)}, {6, seq(7, 2)}, {3, seq(4, 3)}}, true, 8},
      {"empty parts only", {{0, {}}, {8, {}}}, false, 0},
  };
  for (const auto& c : cases) {
    ByteUpload up(8);
    for (const auto& [at, bytes] : c.parts) EXPECT_TRUE(up.add(at, bytes)) << c.name;
    EXPECT_EQ(up.whole(), c.whole) << c.name;
    EXPECT_EQ(up.covered(), c.covered) << c.name;
    if (c.whole) {
      EXPECT_EQ(up.take(), seq(1, 8)) << c.name;
    } else {
      EXPECT_TRUE(up.take().empty()) << c.name << ": an upload with a gap gives nothing";
    }
  }
}

TEST(ByteUpload, PartsPastTheLengthAreRefused) {
  ByteUpload up(8);
  EXPECT_FALSE(up.add(6, seq(0, 3)));
  // Even an empty part must start within the length: offset 8 is accepted above, 9 is not.
  EXPECT_FALSE(up.add(9, {}));
  // SIZE_MAX + 2 wraps to 1, which would pass a plain check of offset plus size against 8.
  EXPECT_FALSE(up.add(SIZE_MAX, seq(0, 2))) << "an offset that wraps around";
  EXPECT_EQ(up.covered(), 0u);
  EXPECT_EQ(up.held(), 0u);
  EXPECT_TRUE(up.add(0, seq(1, 8)));
  EXPECT_EQ(up.take(), seq(1, 8));

  ByteUpload none(0);
  EXPECT_TRUE(none.whole());
  EXPECT_TRUE(none.take().empty());
}

// Many uploads that each declare 1 GiB and send one byte hold about those bytes, not the
// gigabytes they declare.
TEST(ByteUpload, DeclaredLengthsTakeNoMemoryUntilTheirBytesCome) {
  constexpr size_t kGiB = size_t{1} << 30;
  const size_t before = resident_bytes();
  std::vector<std::unique_ptr<ByteUpload>> uploads;
  for (int i = 0; i < 16; ++i) {
    uploads.push_back(std::make_unique<ByteUpload>(kGiB));
    // Each upload gets one byte near its start and one at its end, so 16 uploads hold 32 bytes.
    ASSERT_TRUE(uploads.back()->add(static_cast<size_t>(i) * 4096, {static_cast<uint8_t>(i)}));
    ASSERT_TRUE(uploads.back()->add(kGiB - 1, {0xff})) << "a byte at the very end";
  }
  size_t held = 0;
  for (const auto& u : uploads) {
    EXPECT_FALSE(u->whole());
    held += u->held();
  }
  EXPECT_EQ(held, 32u);
  EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), size_t{64} << 20);
}
