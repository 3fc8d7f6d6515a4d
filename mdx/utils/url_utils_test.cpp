#include "mdx/utils/url_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mdx {
namespace {

namespace fs = std::filesystem;

Url url(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.has_value() ? *u : *Url::parse("file:///");
}

TEST(UrlParseTest, SerialisesAsTheUrlStandardDoes) {
  struct Case {
    const char* in;
    const char* out;
    const char* path;
  };
  const Case cases[] = {
      {"file:///home/u/x.mdx", "file:///home/u/x.mdx", "/home/u/x.mdx"},
      {"FILE:///x", "file:///x", "/x"},
      {"file://localhost/x", "file:///x", "/x"},
      {"file:/x", "file:///x", "/x"},
      {"file:x", "file:///x", "/x"},
      {"file:///", "file:///", "/"},
      {"file://", "file:///", "/"},
      {"file:///a/./b/../c", "file:///a/c", "/a/c"},
      {"file:///a/%2e%2E/c", "file:///c", "/c"},
      {"file:///a/b/..", "file:///a/", "/a/"},
      {"file:///a b\"<>`{}", "file:///a%20b%22%3C%3E%60%7B%7D", "/a%20b%22%3C%3E%60%7B%7D"},
      {"file:///caf\xC3\xA9", "file:///caf%C3%A9", "/caf%C3%A9"},
      {"file:///My%20Dict.mdx", "file:///My%20Dict.mdx", "/My%20Dict.mdx"},
      {"file:\\\\\\C:\\x\\y.mdx", "file:///C:/x/y.mdx", "/C:/x/y.mdx"},
      {"file:///C|/x", "file:///C:/x", "/C:/x"},
      {"file://C:/x", "file:///C:/x", "/C:/x"},
      {"file:///C:/..", "file:///C:/", "/C:/"},  // a drive letter is never popped
      {"file://Server/share/a.mdx", "file://server/share/a.mdx", "/share/a.mdx"},
      {"  file:///x\t\n  ", "file:///x", "/x"},
      {"file:///a?q=1#frag", "file:///a?q=1#frag", "/a"},
      {"http://Example.COM:80/a?b#c", "http://example.com/a?b#c", "/a"},
      {"https://example.com:8443", "https://example.com:8443/", "/"},
      {"http://u:p@h/x", "http://u:p@h/x", "/x"},
      {"mailto:someone@example.com", "mailto:someone@example.com", "someone@example.com"},
      {"mdx://localhost/entry/1?x", "mdx://localhost/entry/1?x", "/entry/1"},
  };
  for (const Case& c : cases) {
    auto u = Url::parse(c.in);
    ASSERT_TRUE(u.has_value()) << c.in;
    EXPECT_EQ(u->to_string(), c.out) << c.in;
    EXPECT_EQ(u->path(), c.path) << c.in;
    // Serialising and parsing again is stable.
    auto again = Url::parse(u->to_string());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *u) << c.in;
  }
}

TEST(UrlParseTest, RejectsWhatIsNotAnAbsoluteUrl) {
  for (const char* in : {"", "no-colon", "1abc:x", "/home/u/x.mdx", "http://", "http://a b/",
                         "http://h:99999/", "http://h:8x/"}) {
    auto u = Url::parse(in);
    ASSERT_FALSE(u.has_value()) << in;
    EXPECT_EQ(u.error().describe(), std::string("Invalid parameter: Invalid URL: ") + in);
  }
}

TEST(UrlTest, FromFilePathEncodesWhatTheSyntaxNeeds) {
  struct Case {
    const char* path;
    const char* out;
  };
  const Case cases[] = {
      {"/home/u/My Dict.mdx", "file:///home/u/My%20Dict.mdx"},
      {"/tmp/100%.mdx", "file:///tmp/100%25.mdx"},
      {"/tmp/a#b?c.mdx", "file:///tmp/a%23b%3Fc.mdx"},
      {"/tmp/back\\slash", "file:///tmp/back%5Cslash"},
      {"/d/\xE8\xAF\x8D\xE5\x85\xB8.mdx", "file:///d/%E8%AF%8D%E5%85%B8.mdx"},
      {"/", "file:///"},
  };
  for (const Case& c : cases) {
    auto u = Url::from_file_path(c.path);
    ASSERT_TRUE(u.has_value()) << c.path;
    EXPECT_EQ(u->to_string(), c.out);
    EXPECT_EQ(*url_to_file_path(*u), c.path);
  }
  EXPECT_FALSE(Url::from_file_path("relative/x.mdx").has_value());
  EXPECT_FALSE(Url::from_file_path("").has_value());
}

TEST(UrlTest, SetPathEncodesAndKeepsEscapes) {
  Url u = url("file:///a/b.mdx?q#f");
  u.set_path("/a/My Dict?#%20.mdd");
  EXPECT_EQ(u.path(), "/a/My%20Dict%3F%23%20.mdd");
  EXPECT_EQ(u.to_string(), "file:///a/My%20Dict%3F%23%20.mdd?q#f");
}

TEST(PercentDecodeTest, DecodesOnlyWellFormedEscapes) {
  EXPECT_EQ(percent_decode("My%20Dict"), "My Dict");
  EXPECT_EQ(percent_decode("%e8%AF%8d"), "\xE8\xAF\x8D");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%2"), "%2");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("%00"), std::string("\0", 1));
}

TEST(NormalizeWindowsPathTest, DropsTheSlashBeforeADriveLetter) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/C:/x/y.mdx", "C:/x/y.mdx"},
      {"/C:/x", "C:/x"},
      {"/C:", "/C:"},      // shorter than five bytes
      {"/C:/", "/C:/"},
      {"/home/x.mdx", "/home/x.mdx"},
      {"/\xC3\x84:/a.mdx", "\xC3\x84:/a.mdx"},  // any alphabetic character: Ä
      {"/\xE4\xB8\xAD:/ab", "\xE4\xB8\xAD:/ab"},  // 中 is alphabetic too
      {"/1:/abc", "/1:/abc"},
      {"/%C3%84:/a.mdx", "/%C3%84:/a.mdx"},  // still encoded: '%' is no letter
      {"C:/x/y", "C:/x/y"},
      {"", ""},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_windows_path(c.in), c.out) << c.in;
}

TEST(UrlToFilePathTest, DecodesAfterNormalising) {
  EXPECT_EQ(*url_to_file_path(url("file:///C:/Dictionaries/My%20Dict.mdx")),
            "C:/Dictionaries/My Dict.mdx");
  EXPECT_EQ(*url_to_file_path(url("file:///home/u/My%20Dict.mdx")), "/home/u/My Dict.mdx");
  // An encoded drive letter is only seen after decoding, so the slash stays here.
  EXPECT_EQ(*url_to_file_path(url("file:///%C3%84:/a.mdx")), "/\xC3\x84:/a.mdx");

  auto bad = url_to_file_path(url("file:///a/%FF%FE.mdx"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), MdxErrorKind::kInvalidDataFormat);
  EXPECT_EQ(bad.error().describe(),
            "Invalid data format: Invalid UTF-8 (&str): invalid utf-8 sequence of 1 bytes from index 3");
  auto cut = url_to_file_path(url("file:///a%E4%B8"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().describe(),
            "Invalid data format: Invalid UTF-8 (&str): incomplete utf-8 byte sequence from index 2");
}

TEST(UrlWithExtensionTest, ReplacesTheLastExtension) {
  struct Case {
    const char* in;
    const char* ext;
    const char* out;
  };
  const Case cases[] = {
      {"file:///C:/Dictionaries/My%20Dict.mdx", "mdd", "file:///C:/Dictionaries/My%20Dict.mdd"},
      {"file:///d/Lexicon.mdx", "7.mdd", "file:///d/Lexicon.7.mdd"},
      {"file:///d/Lexicon.mdx", "idx", "file:///d/Lexicon.idx"},
      {"file:///d/Lexicon.mdx", ".mdd", "file:///d/Lexicon.mdd"},
      {"file:///d/Lexicon.mdx", "..mdd", "file:///d/Lexicon.mdd"},
      {"file:///d/Lexicon", "mdd", "file:///d/Lexicon.mdd"},
      {"file:///d/.mdx", "mdd", "file:///d/.mdd"},
      {"file:///d/Lexicon.en.mdx", "1.mdd", "file:///d/Lexicon.en.1.mdd"},
      {"file:///d/Lex%2Emdx", "mdd", "file:///d/Lex%2Emdx.mdd"},  // %2E is not a full stop
      {"file:///d.x/Lexicon", "mdd", "file:///d.x/Lexicon.mdd"},
      {"file:///d/", "mdd", "file:///d/.mdd"},
      {"file:///d/Lexicon.mdx", "a b", "file:///d/Lexicon.a%20b"},
      {"file:///d/Lexicon.mdx?x#y", "mdd", "file:///d/Lexicon.mdd?x#y"},
      {"mailto:x", "mdd", "mailto:/.mdd"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_with_extension(url(c.in), c.ext).to_string(), c.out) << c.in;
}

TEST(UrlFileStemTest, FileNameWithoutItsLastExtension) {
  struct Case {
    const char* in;
    const char* stem;
  };
  const Case cases[] = {
      {"file:///C:/Dictionaries/My%20Dict.mdx", "My Dict"},
      {"file:///d/Lexicon.en.mdx", "Lexicon.en"},
      {"file:///d/.hidden", ".hidden"},
      {"file:///d/Lexicon", "Lexicon"},
      {"file:///d/Lexicon.", "Lexicon"},
      {"file:///d/dir/", "dir"},  // trailing separators are ignored
      {"file:///d/a%5Cb.mdx", "a\\b"},
      {"file:///d/%E8%AF%8D%E5%85%B8.mdx", "\xE8\xAF\x8D\xE5\x85\xB8"},
  };
  for (const Case& c : cases) {
    auto stem = url_file_stem(url(c.in));
    ASSERT_TRUE(stem.has_value()) << c.in;
    EXPECT_EQ(*stem, c.stem) << c.in;
  }
}

TEST(UrlFileStemTest, Failures) {
  auto root = url_file_stem(url("file:///"));
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().describe(), "Invalid data format: Can't find file stem in url: file:///");
  auto drive = url_file_stem(url("file:///C:/"));
  ASSERT_TRUE(drive.has_value());  // "C:" after a root is a name, as on Windows
  EXPECT_EQ(*drive, "C:");
  auto bad = url_file_stem(url("file:///d/%FF.mdx"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().describe(),
            "Invalid data format: Invalid UTF-8 (&str): invalid utf-8 sequence of 1 bytes from index 0");
}

class UrlFileExistsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("url_utils_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "My Dict.mdx") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }
  Url file_url(const fs::path& p) { return *Url::from_file_path(p.string()); }
  fs::path dir_;
};

TEST_F(UrlFileExistsTest, FilesAndDirectoriesExist) {
  EXPECT_TRUE(url_file_exists(file_url(dir_ / "My Dict.mdx")));
  EXPECT_TRUE(url_file_exists(file_url(dir_)));
  EXPECT_FALSE(url_file_exists(file_url(dir_ / "My Dict.mdd")));
  EXPECT_TRUE(url_file_exists(url_with_extension(file_url(dir_ / "My Dict.mdd"), "mdx")));
  EXPECT_FALSE(url_file_exists(url("file:///%FF")));
  // The part before a NUL names a directory that exists; the path as a whole names nothing.
  EXPECT_FALSE(url_file_exists(url(file_url(dir_).to_string() + "%00.mdx")));
}

}  // namespace
}  // namespace mdx
