#include "platform/os/folder_lock.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/errno_of.h"
#include "tests/support/temp_folder_test.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

class FolderLockTest : public TempFolderTest {
 protected:

  // What try_take answers in another process while this one goes on holding what it holds.
  int errno_in_child() const {
    const pid_t child = fork();
    if (child == 0) _exit(errno_of(FolderLock::try_take(dir_)) & 0x7f);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(FolderLockTest, OneHolderAtATimeUntilItLetsGo) {
  std::optional<OsResult<FolderLock>> held(FolderLock::try_take(dir_));
  ASSERT_EQ(errno_of(*held), 0);
  EXPECT_EQ(errno_of(FolderLock::try_take(dir_)), EWOULDBLOCK) << "within the process";
  EXPECT_EQ(errno_in_child(), EWOULDBLOCK) << "from another process";
  EXPECT_TRUE(fs::is_empty(dir_)) << "the folder gains no file";

  // Moved, it is still held; gone, it is free.
  FolderLock moved = std::move(**held);
  held.reset();
  EXPECT_EQ(errno_in_child(), EWOULDBLOCK);
  { FolderLock gone = std::move(moved); }
  EXPECT_EQ(errno_in_child(), 0);
  EXPECT_EQ(errno_of(FolderLock::try_take(dir_)), 0);
}

TEST_F(FolderLockTest, AProgramStartedByTheHolderInheritsNothing) {
  OsResult<FolderLock> held = FolderLock::try_take(dir_);
  ASSERT_EQ(errno_of(held), 0);
  // A child that execs keeps only what was not marked close-on-exec: the lock's descriptor is
  // not among its open files.
  const std::string script = "readlink /proc/self/fd/* 2>/dev/null";
  const pid_t child = fork();
  if (child == 0) {
    const std::string out = (dir_ / "fds").string();
    execl("/bin/sh", "sh", "-c", (script + " >" + out + "; exit 0").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string listed;
  {
    FILE* file = fopen((dir_ / "fds").c_str(), "r");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) listed.append(buffer, n);
    fclose(file);
  }
  ASSERT_NE(listed.find((dir_ / "fds").string() + "\n"), std::string::npos) << "its own output is listed: " << listed;
  EXPECT_EQ(listed.find(dir_.string() + "\n"), std::string::npos) << listed;
}

TEST_F(FolderLockTest, AFolderThatIsNotThereOrNoFolderIsRefused) {
  EXPECT_EQ(errno_of(FolderLock::try_take(dir_ / "missing")), ENOENT);
  FILE* file = fopen((dir_ / "file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(errno_of(FolderLock::try_take(dir_ / "file")), ENOTDIR);
}

}  // namespace
}  // namespace quillory::os
