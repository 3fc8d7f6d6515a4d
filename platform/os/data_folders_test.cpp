#include "platform/os/data_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os/files.h"
#include "tests/support/errno_of.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder_test.h"

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPortableFiles[] = {"config.json", "style.css"};

// The errno of making each folder, 0 for one made or already there.
std::pair<int, int> made_errnos(const MadeDataFolders& made) {
  return {errno_of(made.config), errno_of(made.state)};
}

class DataFoldersTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    exe_ = dir_ / "bin";
    fs::create_directory(exe_);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
  }
  DataFolders xdg() const { return {dir_ / "home/.config/prog", dir_ / "home/.local/state/prog", false}; }
  DataFolders choose() const { return choose_data_folders(exe_, "prog", kPortableFiles); }

  ScopedEnv home_{"HOME"}, config_{"XDG_CONFIG_HOME"}, state_{"XDG_STATE_HOME"};
  fs::path exe_;
};

TEST_F(DataFoldersTest, XdgFoldersAreAbsoluteVariablesOrTheDefaultsUnderHome) {
  struct Case {
    const char* value;  // nullptr: unset
    bool used;
  } cases[] = {{"/data/conf", true}, {nullptr, false}, {"", false}, {"relative/conf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      if (c.value) setenv(name, c.value, 1);
      else unsetenv(name);
    }
    EXPECT_EQ(xdg_config_home(), c.used ? fs::path(c.value) : dir_ / "home/.config");
    EXPECT_EQ(xdg_state_home(), c.used ? fs::path(c.value) : dir_ / "home/.local/state");
  }
  // Without a usable $HOME, the home of the password database.
  setenv("HOME", "relative", 1);
  const struct passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(xdg_config_home(), fs::path(me->pw_dir) / ".config");
}

TEST_F(DataFoldersTest, BesideTheExecutableOnlyWhenItsFolderIsWritableAndHoldsTheFiles) {
  EXPECT_EQ(choose(), xdg());  // a fresh copy
  ASSERT_EQ(errno_of(write_file(exe_ / "other.txt", "")), 0);
  EXPECT_EQ(choose(), xdg());
  for (std::string_view name : kPortableFiles) {
    fs::remove_all(exe_);
    fs::create_directory(exe_);
    ASSERT_EQ(errno_of(write_file(exe_ / name, "")), 0);
    EXPECT_EQ(choose(), DataFolders::beside(exe_)) << name;
  }
  setenv("XDG_CONFIG_HOME", "/data/conf", 1);
  fs::remove_all(exe_);
  fs::create_directory(exe_);
  EXPECT_EQ(choose(), (DataFolders{"/data/conf/prog", dir_ / "home/.local/state/prog", false}));
}

TEST_F(DataFoldersTest, AFolderTheProcessCannotWriteIsNoPortableCopy) {
  ASSERT_EQ(errno_of(write_file(exe_ / "config.json", "{}")), 0);
  ASSERT_EQ(chmod(exe_.c_str(), 0555), 0);
  // Root may write any folder, so the choice is made in a child running as an ordinary user,
  // for whom the folder really is not writable.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        if (folder_writable(exe_)) _exit(2);
        _exit(choose() == xdg() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(folder_writable(dir_));
  EXPECT_FALSE(folder_writable(exe_ / "config.json"));  // a file is no folder
  EXPECT_FALSE(folder_writable(dir_ / "missing"));
}

TEST_F(DataFoldersTest, MissingFoldersAreMadeForTheOwnerOnly) {
  const DataFolders folders = xdg();
  fs::create_directories(dir_ / "home/.local");
  ASSERT_EQ(chmod((dir_ / "home/.local").c_str(), 0755), 0);
  ASSERT_EQ(made_errnos(make_data_folders(folders)), (std::pair{0, 0}));
  for (const fs::path& made : {dir_ / "home/.config", folders.config, dir_ / "home/.local/state", folders.state}) {
    struct stat info {};
    ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  struct stat kept {};
  ASSERT_EQ(stat((dir_ / "home/.local").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0755u);  // an existing folder is left as it is
  EXPECT_EQ(made_errnos(make_data_folders(folders)), (std::pair{0, 0}));  // again: nothing to do

  ASSERT_EQ(errno_of(write_file(dir_ / "file", "")), 0);
  EXPECT_EQ(made_errnos(make_data_folders(DataFolders::beside(dir_ / "file"))), (std::pair{ENOTDIR, ENOTDIR}));
  EXPECT_EQ(made_errnos(make_data_folders(DataFolders::beside(dir_ / "file" / "below"))),
            (std::pair{ENOTDIR, ENOTDIR}));
}

TEST_F(DataFoldersTest, EachFolderIsMadeWhateverBecameOfTheOther) {
  ASSERT_EQ(errno_of(write_file(dir_ / "file", "")), 0);
  fs::create_directories(dir_ / "home/.config");
  fs::create_symlink(dir_ / "nowhere", dir_ / "home/.config/prog");  // a link left dangling
  const fs::path state = dir_ / "home/.local/state/prog";
  struct Case {
    const char* what;
    fs::path config;
  } cases[] = {{"a file on the way", dir_ / "file" / "prog"}, {"a dangling link", dir_ / "home/.config/prog"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "home/.local");
    const MadeDataFolders made = make_data_folders(DataFolders{c.config, state, false});
    EXPECT_NE(errno_of(made.config), 0);
    EXPECT_EQ(errno_of(made.state), 0);
    EXPECT_TRUE(fs::is_directory(state));
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));  // a link is not followed to make its target
  EXPECT_EQ(made_errnos(make_data_folders(DataFolders{dir_ / "home/.local/state/other", dir_ / "file" / "prog", false})),
            (std::pair{0, ENOTDIR}));
}

}  // namespace
}  // namespace quillory::os
