#include "ui/webview/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder_test.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

constexpr char kIdentifier[] = "com.quillory.desktop";

class SingleInstanceTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "a" / "b");
    fs::create_directory_symlink(dir_ / "a", dir_ / "link");
  }
};

TEST_F(SingleInstanceTest, EachFolderHasANameOfItsOwnHoweverItIsSpelled) {
  const std::string id = SingleInstance::application_id(kIdentifier, dir_ / "a");
  EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
  EXPECT_EQ(id.rfind(std::string(kIdentifier) + ".f", 0), 0u) << id;
  for (const fs::path& same : {dir_ / "a/", dir_ / "a/b/..", dir_ / "link", dir_ / "./a"}) {
    EXPECT_EQ(SingleInstance::application_id(kIdentifier, same), id) << same;
  }
  for (const fs::path& other : {dir_ / "a/b", dir_, dir_ / "not yet made"}) {
    const std::string other_id = SingleInstance::application_id(kIdentifier, other);
    EXPECT_NE(other_id, id) << other;
    EXPECT_TRUE(g_application_id_is_valid(other_id.c_str())) << other_id;
  }
}

TEST_F(SingleInstanceTest, WithoutABusTheFolderLockTellsALaterStart) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no bus here").string()).c_str(), 1);
  {
    SingleInstance first = SingleInstance::claim(kIdentifier, dir_ / "a");
    EXPECT_EQ(first.outcome(), SingleInstance::Outcome::kFirst);
    EXPECT_EQ(SingleInstance::claim(kIdentifier, dir_ / "link").outcome(), SingleInstance::Outcome::kAlreadyRunning);
    EXPECT_EQ(SingleInstance::claim(kIdentifier, dir_ / "a/b").outcome(), SingleInstance::Outcome::kFirst)
        << "another folder is another copy's";
    SingleInstance moved = std::move(first);
    EXPECT_EQ(SingleInstance::claim(kIdentifier, dir_ / "a").outcome(), SingleInstance::Outcome::kAlreadyRunning);
  }
  EXPECT_EQ(SingleInstance::claim(kIdentifier, dir_ / "a").outcome(), SingleInstance::Outcome::kFirst)
      << "the folder is free once the first copy is gone";
  // A folder that cannot be locked stops nobody (start-up then says why nothing is saved).
  EXPECT_EQ(SingleInstance::claim(kIdentifier, dir_ / "missing").outcome(), SingleInstance::Outcome::kFirst);
}

}  // namespace
}  // namespace quillory::shell
