#include "platform/os/confined_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_folder_test.h"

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
class ConfinedFolderTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "dict");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "secret.txt") << "secret";
  }

  void file(const std::string& relative, const std::string& text) {
    fs::create_directories((dict() / relative).parent_path());
    std::ofstream(dict() / relative) << text;
  }
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((dict() / relative).parent_path());
    fs::create_symlink(target, dict() / relative);
  }
  fs::path dict() const { return dir_ / "dict"; }
  ConfinedFolder folder() const {
    std::optional<ConfinedFolder> opened = ConfinedFolder::open(dict());
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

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
  link("absolute", (dir_ / "outside" / "secret.txt").string());
  const ConfinedFolder confined = folder();
  const std::string cases[] = {
      "../outside/secret.txt",
      "sub/../../outside/secret.txt",
      (dir_ / "outside" / "secret.txt").string(),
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

// A folder that holds the user's hidden files (a dictionary saved in the home folder): none of
// them is read, however the path is written or matched, and no link leads to one.
TEST_F(ConfinedFolderTest, NothingHiddenIsReadNeitherAsWrittenNorByTheWalkNorThroughALink) {
  file(".ssh/id_rsa", "key");
  file(".config/quillory/dict_groups.json", "config");
  file(".env", "env");
  file("Docs/.notes.txt", "notes");
  file("Docs/tax.txt", "tax");
  link("visible-key", ".ssh/id_rsa");
  link("ssh", ".ssh");
  link("Docs/up-env", "../.env");
  const ConfinedFolder confined = folder();
  EXPECT_EQ(confined.read("Docs/tax.txt"), "tax");
  EXPECT_EQ(confined.read_matching("DOCS/TAX.TXT", ascii_fold), "tax");
  const std::string cases[] = {
      ".ssh/id_rsa",   ".SSH/ID_RSA", "./.ssh/id_rsa", ".config/quillory/dict_groups.json", ".env",
      "Docs/.notes.txt", "docs/.NOTES.txt", "visible-key", "ssh/id_rsa", "Docs/up-env",
      "Docs/../.env",  "..",
  };
  for (const std::string& name : cases) {
    EXPECT_EQ(confined.read(name), std::nullopt) << name;
    EXPECT_EQ(confined.read_matching(name, ascii_fold), std::nullopt) << name;
  }
  // A fold that drops the dot could match a hidden entry to a plain name: listing skips them.
  const auto dotless = [](std::string_view name) {
    std::string out = ascii_fold(name);
    if (!out.empty() && out[0] == '.') out.erase(0, 1);
    return out;
  };
  EXPECT_EQ(confined.read_matching("env", dotless), std::nullopt);
  EXPECT_EQ(confined.read_matching("ssh/id_rsa", dotless), std::nullopt);
}

TEST_F(ConfinedFolderTest, AFolderThatIsItselfHiddenStillServesItsFiles) {
  file(".local/share/dicts/a.png", "png");
  std::optional<ConfinedFolder> hidden_root = ConfinedFolder::open(dict() / ".local" / "share" / "dicts");
  ASSERT_TRUE(hidden_root.has_value());
  EXPECT_EQ(hidden_root->read("a.png"), "png");
  EXPECT_EQ(hidden_root->read_matching("A.PNG", ascii_fold), "png");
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
  EXPECT_FALSE(ConfinedFolder::open(dir_ / "missing").has_value());
  fs::create_directory_symlink(dict(), dir_ / "alias");
  std::optional<ConfinedFolder> through_link = ConfinedFolder::open(dir_ / "alias");
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->real_path(), fs::canonical(dict()).string());
}

}  // namespace
}  // namespace quillory::os
