// TempFolderTest: a test fixture with a folder of its own under /tmp (`dir_`), removed with all it
// holds when the test ends. A fixture that sets up more calls TempFolderTest::SetUp() first.
//
// Thread safety: as the test that owns it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace quillory {

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillory-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
};

}  // namespace quillory
