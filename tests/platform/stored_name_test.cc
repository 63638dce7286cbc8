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

// Names read from a patch: the check alone (which a build asks of every name it stores) refuses
// exactly what making the path refuses, with the same words, and the path has the name's parts.
TEST(StoredName, CheckRefusesWhatThePathRefuses) {
  const struct {
    const char* name;
    bool good;
  } cases[] = {{"a.txt", true},     {"sub\\a.txt", true}, {"sub/a.txt", true}, {"中文\\名字", true},
               {"", false},         {"\\abs", false},     {"/abs", false},     {"C:x", false},
               {"a\\..\\b", false}, {"a\\.\\b", false},   {"a\\\\b", false},   {"a\\", false},
               {"..", false},       {"a\x01", false},     {"a\x7F", false},    {"a..b\\.c", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = CheckStoredName(c.name);
    Result<std::filesystem::path> path = RelativePathFromStoredName(c.name);
    EXPECT_EQ(checked.ok(), c.good);
    ASSERT_EQ(path.ok(), c.good);
    if (!c.good) {
      EXPECT_EQ(checked.message(), path.message());
    }
  }
  EXPECT_EQ(*RelativePathFromStoredName("sub\\er/a.txt"), std::filesystem::path("sub/er/a.txt"));
}

}  // namespace
}  // namespace tlm
