/*
 * Checks Read and List against a small unsorted table with one nested folder, covering hits,
 * misses, order and the merging of several files into one folder entry.
 */
#include "pkg/embed/file_set.h"

#include <gtest/gtest.h>

namespace korvane::embed {
namespace {

constexpr File kFiles[] = {
    {"templates/_layout.html", "L"},
    {"templates/login_otp/meta.yaml", "M"},
    {"templates/login_otp/body.html", "B"},
    {"templates/README", "R"},
};

TEST(FileSetTest, ReadsFilesAndRefusesEverythingElse) {
  FileSet fs(kFiles);
  ASSERT_TRUE(fs.Read("templates/login_otp/body.html"));
  EXPECT_EQ(*fs.Read("templates/login_otp/body.html"), "B");
  // A folder, an absent file and a path without its leading folder all miss, because Read compares
  // whole paths.
  for (std::string_view missing : {"templates/login_otp", "templates/none.html", "login_otp/body.html"}) {
    Result<std::string_view> got = fs.Read(missing);
    ASSERT_FALSE(got) << missing;
    EXPECT_TRUE(errors::Is(got.error(), ErrNotExist));
    EXPECT_EQ(got.error().message(), "open " + std::string(missing) + ": file does not exist");
  }
}

TEST(FileSetTest, ListsOneLevelSortedWithFoldersOnce) {
  FileSet fs(kFiles);
  Result<std::vector<DirEntry>> entries = fs.List("templates");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  // Names sort by byte value, so "R" comes before "_", and "_" before "l".
  EXPECT_EQ((*entries)[0].name, "README");
  EXPECT_EQ((*entries)[1].name, "_layout.html");
  EXPECT_FALSE((*entries)[1].is_dir);
  EXPECT_EQ((*entries)[2].name, "login_otp");
  EXPECT_TRUE((*entries)[2].is_dir);

  ASSERT_TRUE(fs.List("."));
  // All four paths start with "templates/", so the root holds a single folder.
  EXPECT_EQ(fs.List(".")->size(), 1u);
  EXPECT_TRUE(errors::Is(fs.List("other").error(), ErrNotExist));
  // A prefix of a name is not a folder.
  EXPECT_FALSE(fs.List("templ"));
}

}  // namespace
}  // namespace korvane::embed
