#include "platform/stored_name.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tlm {
namespace {

// The build names each file from its relative path as text; it must store what the path's
// components give, and refuse the same names with the same words.
TEST(StoredName, FromTextIsWhatThePathsComponentsGive) {
  const char* cases[] = {"a.txt",           "sub/a.txt", "deep/er/still/文件.txt",
                         "sub/back\\slash", "trailing/", "/leading/a",
                         "double//sep",     "dot/./a",   "中文/名字"};
  for (const char* relative : cases) {
    SCOPED_TRACE(relative);
    Result<std::string> fromText = StoredNameFromRelativeText(relative);
    Result<std::string> fromPath = StoredNameFromRelativePath(std::filesystem::path(relative));
    ASSERT_EQ(fromText.ok(), fromPath.ok());
    if (fromText.ok()) {
      EXPECT_EQ(*fromText, *fromPath);
    } else {
      EXPECT_EQ(fromText.message(), fromPath.message());
    }
  }
  EXPECT_EQ(*StoredNameFromRelativeText("sub/er/a.txt"), "sub\\er\\a.txt");
  EXPECT_FALSE(StoredNameFromRelativeText("sub/back\\slash").ok());
}

}  // namespace
}  // namespace tlm
