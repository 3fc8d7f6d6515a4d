#include "platform/os/process.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/errno_of.h"

namespace quillory::os {
namespace {

TEST(ProcessTest, IdIsTheOneProcSelfNames) {
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self").string(), std::to_string(process_id()));
}

TEST(ProcessTest, WorkRunsOnAThreadOfItsOwnWithTheStackAskedFor) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on = caller;
  size_t stack = 0;
  const OsResult<void> ran = run_on_thread_with_stack(kStack, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    ASSERT_EQ(pthread_attr_getstacksize(&attributes, &stack), 0);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_EQ(errno_of(ran), 0);
  EXPECT_NE(ran_on, caller);
  EXPECT_GE(stack, kStack);

  // A stack below the system's least is refused, and the work is not run.
  bool ran_small = false;
  EXPECT_EQ(errno_of(run_on_thread_with_stack(1, [&] { ran_small = true; })), EINVAL);
  EXPECT_FALSE(ran_small);
}

TEST(ProcessTest, AThreadKeepsTheFirstFifteenBytesOfItsName) {
  struct Case {
    std::string name;
    std::string kept;
  };
  const Case cases[] = {
      {"short", "short"},
      {"quillory-global-hotkey", "quillory-global"},
  };
  for (const Case& c : cases) {
    std::string kept;
    std::thread([&] {
      ASSERT_EQ(errno_of(name_this_thread(c.name)), 0);
      char buffer[64] = {};
      ASSERT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof buffer), 0);
      kept = buffer;
    }).join();
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace quillory::os
