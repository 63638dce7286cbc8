// The files that renames replace are freed on worker threads: a held file outlives its name until
// it is released, every held reference is closed by the end, also beyond the pending limit.

#include "platform/replaced_file_release.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tlm {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempFolder;

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(ReplacedFileReleaseTest, AHeldFileOutlivesItsNameUntilReleased) {
  TempFolder folder;
  const fs::path name = folder.Write("name", "old content");
  const fs::path finished = folder.Write(".finished", "new");
  const size_t before = OpenDescriptors();
  {
    ReplacedFileRelease release;
    EXPECT_EQ(release.Hold((folder / "missing").string()), -1);
    release.Release(-1);  // nothing held: nothing to do

    const int held = release.Hold(name.string());
    ASSERT_GE(held, 0);
    ASSERT_EQ(::rename(finished.c_str(), name.c_str()), 0);
    // The name shows the new file at once; the old one lives on, without a name, while held.
    EXPECT_EQ(ReadText(name), "new");
    struct stat st {};
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_size, 11);
    release.Release(held);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ReplacedFileReleaseTest, EveryReferenceIsLetGoAlsoBeyondThePendingLimit) {
  TempFolder folder;
  const size_t count = ReplacedFileRelease::kMaxPending * 2 + 3;
  const size_t before = OpenDescriptors();
  {
    ReplacedFileRelease release;
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const fs::path name = folder.Write("name" + n, "old " + n);
      const fs::path finished = folder.Write(".finished" + n, "new " + n);
      const int held = release.Hold(name.string());
      ASSERT_GE(held, 0);
      ASSERT_EQ(::rename(finished.c_str(), name.c_str()), 0);
      release.Release(held);
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
  for (size_t i = 0; i < count; i += 97) {
    EXPECT_EQ(ReadText(folder / ("name" + std::to_string(i))), "new " + std::to_string(i));
  }
}

}  // namespace
}  // namespace tlm
