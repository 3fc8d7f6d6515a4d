#include "platform/os/confined_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quillory::os {
namespace {

namespace fs = std::filesystem;

std::string ascii_fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A dictionary folder "dict" and, beside it, a folder "outside" that no read may reach.
class ConfinedFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillory-confined-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "dict");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "secret";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void file(const std::string& relative, const std::string& text) {
    fs::create_directories((dict() / relative).parent_path());
    std::ofstream(dict() / relative) << text;
  }
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((dict() / relative).parent_path());
    fs::create_symlink(target, dict() / relative);
  }
  fs::path dict() const { return root_ / "dict"; }
  ConfinedFolder folder() const {
    std::optional<ConfinedFolder> opened = ConfinedFolder::open(dict());
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

  fs::path root_;
};

TEST_F(ConfinedFolderTest, ReadsRegularFilesInsideAlsoThroughLinksThatStayInside) {
  file("a.txt", "A");
  file("sub/b.txt", "B");
  file("empty.txt", "");
  link("to-b", "sub/b.txt");
  link("sub-link", "sub");
  const ConfinedFolder confined = folder();
  EXPECT_EQ(confined.real_path(), fs::canonical(dict()).string());
  EXPECT_EQ(confined.read("a.txt"), "A");
  EXPECT_EQ(confined.read("./sub/b.txt"), "B");
  EXPECT_EQ(confined.read("to-b"), "B");
  EXPECT_EQ(confined.read("sub-link/b.txt"), "B");
  EXPECT_EQ(confined.read("empty.txt"), "");
}

TEST_F(ConfinedFolderTest, NothingOutsideTheFolderIsReadHoweverItIsNamed) {
  file("sub/b.txt", "B");
  link("secret", "../outside/secret.txt");
  link("outside-dir", "../outside");
  link("absolute", (root_ / "outside" / "secret.txt").string());
  const ConfinedFolder confined = folder();
  const std::string cases[] = {
      "../outside/secret.txt",
      "sub/../../outside/secret.txt",
      (root_ / "outside" / "secret.txt").string(),
      "secret",
      "outside-dir/secret.txt",
      "absolute",
      "sub",                       // a folder
      ".",                         // the folder itself
      "missing.txt",
      "",
      std::string("sub/b.txt\0x", 11),  // a NUL would cut the name short
  };
  for (const std::string& name : cases) {
    EXPECT_EQ(confined.read(name), std::nullopt) << name;
    EXPECT_EQ(confined.read_matching(name, ascii_fold), std::nullopt) << name;
  }
}

TEST_F(ConfinedFolderTest, TheWalkMatchesFoldedNamesAndStaysInside) {
  file("Img/Logo.PNG", "png");
  link("Self", ".");
  link("Up", "..");
  const ConfinedFolder confined = folder();
  EXPECT_EQ(confined.read("img/logo.png"), std::nullopt);  // read takes the name as it stands
  EXPECT_EQ(confined.read_matching("img/logo.png", ascii_fold), "png");
  EXPECT_EQ(confined.read_matching("IMG//./LOGO.png", ascii_fold), "png");
  EXPECT_EQ(confined.read_matching("self/img/logo.png", ascii_fold), "png");  // the folder again
  EXPECT_EQ(confined.read_matching("up/outside/secret.txt", ascii_fold), std::nullopt);
  EXPECT_EQ(confined.read_matching("img/missing.png", ascii_fold), std::nullopt);
  EXPECT_EQ(confined.read_matching("img", ascii_fold), std::nullopt);  // a folder
  EXPECT_EQ(confined.read_matching("./", ascii_fold), std::nullopt);   // the folder itself
  // Without folding, only the names as listed match.
  const auto as_listed = [](std::string_view name) { return std::string(name); };
  EXPECT_EQ(confined.read_matching("img/logo.png", as_listed), std::nullopt);
  EXPECT_EQ(confined.read_matching("Img/Logo.PNG", as_listed), "png");
}

TEST_F(ConfinedFolderTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  file("plain.txt", "plain");
  ASSERT_EQ(mkfifo((dict() / "pipe").c_str(), 0600), 0);
  const ConfinedFolder confined = folder();
  EXPECT_EQ(confined.read("plain.txt"), "plain");
  EXPECT_EQ(confined.read("pipe"), std::nullopt);
  EXPECT_EQ(confined.read_matching("PIPE", ascii_fold), std::nullopt);
}

TEST_F(ConfinedFolderTest, AFolderThatCannotBeOpenedGivesNone) {
  EXPECT_FALSE(ConfinedFolder::open(root_ / "missing").has_value());
  fs::create_directory_symlink(dict(), root_ / "alias");
  std::optional<ConfinedFolder> through_link = ConfinedFolder::open(root_ / "alias");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->real_path(), fs::canonical(dict()).string());
}

}  // namespace
}  // namespace quillory::os
