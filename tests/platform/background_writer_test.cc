// Buffers written on the writer's thread land in the file in the order they were handed over,
// each free again once it is written; after a failed write nothing more is written and the
// failure is what Finish() gives.

#include "platform/background_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace tlm {
namespace {

TEST(BackgroundWriterTest, BuffersLandInOrderAndAFailedWriteStopsTheRest) {
  for (int failAt : {0, 1, 3}) {  // 0: nothing fails
    SCOPED_TRACE("failing write " + std::to_string(failAt));
    test::TempFolder tmp;
    FaultyFileSystem files;
    auto file = File::Open(files, (tmp / "out").string(), OpenMode::kCreate);
    ASSERT_TRUE(file.ok());
    if (failAt > 0) files.FailCall(FileOp::kWrite, failAt, ENOSPC);
    std::vector<std::string> buffers(3, std::string(4096, '\0'));
    std::string expected;
    {
      BackgroundWriter writer(*file, /*writebackStep=*/8192);
      for (int i = 0; i < 40; ++i) {
        // The buffer handed over three buffers ago is free again: it is filled anew at once.
        if (i >= 3) writer.WaitFor(static_cast<size_t>(i - 3));
        std::string& buffer = buffers[static_cast<size_t>(i) % 3];
        buffer.assign(100 + static_cast<size_t>(i), static_cast<char>('A' + i % 26));
        if (failAt == 0 || i < failAt - 1) expected += buffer;
        writer.Add(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
      }
      Status done = writer.Finish();
      EXPECT_EQ(done.ok(), failAt == 0);
      if (failAt > 0) {
        EXPECT_EQ(done.kind(), ErrorKind::kNoSpace);
      }
      EXPECT_EQ(writer.Failed(), failAt > 0);
    }
    ASSERT_TRUE(file->Close().ok());
    EXPECT_TRUE(test::ReadText(tmp / "out") == expected);
  }
}

}  // namespace
}  // namespace tlm
