#include "platform/os/folder_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "tests/support/errno_of.h"
#include "tests/support/temp_folder_test.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted_names(FolderListing& listing) {
  std::vector<std::string> names;
  while (const std::optional<std::string_view> name = listing.next()) names.emplace_back(*name);
  std::sort(names.begin(), names.end());
  return names;
}

using FolderListingTest = TempFolderTest;

TEST_F(FolderListingTest, ListsEveryKindOfEntryButTheDotsAndTellsTheFolderThroughALink) {
  ASSERT_EQ(errno_of(write_file(dir_ / "a.mdx", "")), 0);
  ASSERT_EQ(errno_of(write_file(dir_ / ".hidden", "")), 0);
  fs::create_directory(dir_ / "sub");
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  fs::create_directory_symlink(dir_, dir_ / "sub" / "back");

  OsResult<FolderListing> listing = FolderListing::open(dir_);
  ASSERT_EQ(errno_of(listing), 0);
  EXPECT_EQ(sorted_names(*listing),
            (std::vector<std::string>{".hidden", "a.mdx", "dangling", "pipe", "sub"}));
  EXPECT_EQ(listing->next(), std::nullopt);  // the end stays the end

  // A link leads to the same folder, whatever its name; another folder is another.
  OsResult<FolderListing> through_link = FolderListing::open(dir_ / "sub" / "back");
  ASSERT_EQ(errno_of(through_link), 0);
  ASSERT_EQ(errno_of(listing->id()), 0);
  EXPECT_EQ(through_link->id().value_or(FolderId{}), *listing->id());
  OsResult<FolderListing> sub = FolderListing::open(dir_ / "sub");
  ASSERT_EQ(errno_of(sub), 0);
  EXPECT_NE(sub->id().value_or(FolderId{}), *listing->id());
  EXPECT_EQ(sorted_names(*sub), std::vector<std::string>{"back"});
}

TEST_F(FolderListingTest, WhatCannotBeListedIsAnError) {
  ASSERT_EQ(errno_of(write_file(dir_ / "file", "")), 0);
  struct Case {
    std::string path;
    int errnum;
  };
  const Case cases[] = {
      {(dir_ / "missing").native(), ENOENT},
      {(dir_ / "file").native(), ENOTDIR},
      {dir_.native() + std::string("\0/elsewhere", 11), EINVAL},  // never cut short at the NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errno_of(FolderListing::open(c.path)), c.errnum) << c.path;
  }
}

TEST_F(FolderListingTest, AnOpenFolderIsListedFromItsFirstEntryEachTime) {
  ASSERT_EQ(errno_of(write_file(dir_ / "one", "")), 0);
  ASSERT_EQ(errno_of(write_file(dir_ / "two", "")), 0);
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 2; ++round) {
    OsResult<FolderListing> listing = FolderListing::open_descriptor(fd);
    ASSERT_EQ(errno_of(listing), 0);
    EXPECT_EQ(sorted_names(*listing), (std::vector<std::string>{"one", "two"})) << round;
  }
  // The descriptor stays the caller's.
  struct stat info;
  EXPECT_EQ(::fstat(fd, &info), 0);
  ::close(fd);
  EXPECT_EQ(errno_of(FolderListing::open_descriptor(-1)), EBADF);
}

}  // namespace
}  // namespace quillory::os
