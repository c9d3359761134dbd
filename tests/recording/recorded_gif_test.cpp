// The GIF of a finished recording, kept natively and written straight from there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/base64.hpp"
#include "core/file_ops.hpp"
#include "recording/gif_encoder.hpp"
#include "recording/recorded_gif.hpp"

namespace pixmaron::recording {
namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RecordedGif : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (std::filesystem::temp_directory_path() / "pixmaron-recorded-gif-XXXXXX").string();
    dir = mkdtemp(t.data());
  }
  void TearDown() override {
    release_recorded_gif(Uuid());
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(RecordedGif, ARecordingAboveTheComposedImageBoundIsWrittenAsEncoded) {
  // One byte more than a page may hand to save_file.
  std::vector<uint8_t> gif(core::kMaxSaveFileBytes + 1, 0x2a);
  const char head[] = "GIF89a";
  std::copy(head, head + 6, gif.begin());
  const Uuid rec = Uuid::v4();
  keep_recorded_gif(rec, std::make_shared<const std::string>(kGifDataUrlPrefix + base64_encode(gif)));
  auto saved = save_recorded_gif(rec, dir + "/sub/rec.gif", false);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, dir + "/sub/rec.gif");
  EXPECT_EQ(file_bytes(dir + "/sub/rec.gif"), gif);
  // Without overwrite an existing file stays; with it the file is replaced.
  EXPECT_NE(save_recorded_gif(rec, dir + "/sub/rec.gif", false).error().find(core::kFileExists),
            std::string::npos);
  EXPECT_TRUE(save_recorded_gif(rec, dir + "/sub/rec.gif", true).ok());
}

TEST_F(RecordedGif, OnlyTheKeptRecordingIsWrittenAndAFailedWriteTellsItsReason) {
  const Uuid rec = Uuid::v4();
  keep_recorded_gif(rec, std::make_shared<const std::string>(std::string(kGifDataUrlPrefix) + "R0lGODlhAQABAAAAACw="));
  EXPECT_EQ(save_recorded_gif(Uuid::v4(), dir + "/other.gif", true).error(), kRecordedGifGone);
  EXPECT_FALSE(std::filesystem::exists(dir + "/other.gif"));

  // A folder that cannot be made (its parent is a file): the write's own reason, nothing written.
  std::ofstream(dir + "/file") << "x";
  auto refused = save_recorded_gif(rec, dir + "/file/gifs/rec.gif", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("Not a directory"), std::string::npos) << refused.error();
  // The recording is still kept: the user can save it elsewhere.
  EXPECT_TRUE(save_recorded_gif(rec, dir + "/rec.gif", true).ok());

  // Released (discarded, or another recording started): nothing to write any more.
  release_recorded_gif(Uuid::v4());
  EXPECT_TRUE(save_recorded_gif(rec, dir + "/again.gif", true).ok()) << "another recording's release keeps this one";
  release_recorded_gif(rec);
  EXPECT_EQ(save_recorded_gif(rec, dir + "/gone.gif", true).error(), kRecordedGifGone);
}

}  // namespace
}  // namespace pixmaron::recording
