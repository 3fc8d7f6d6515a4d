#include "shell_config/page_asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillory {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(QUILLORY_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The page files of pages/, by name.
std::set<std::string> dist_page_files() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILLORY_SOURCE_DIR) + "/pages")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".html" || extension == ".js" || extension == ".css") {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

// The files that index.html loads, found by their tags' plain spelling there: the src of each
// <script src="..."> and the href of each <link rel="stylesheet" href="...">, in order.
std::vector<std::string> loaded_by_index_html(const std::regex& tag) {
  const std::string html = read_source_file("pages/index.html");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::string joined_source_files(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += read_source_file("pages/" + name);
  return joined;
}

// The main page's joined files, as the build makes them from index.html.
std::map<std::string, std::string> joined_page_files() {
  std::vector<std::string> scripts = loaded_by_index_html(std::regex(R"re(<script src="([^"]+)")re"));
  std::erase_if(scripts, [](const std::string& name) {
    return name == "deskhost-bridge.js" || name == "selection.js";  // the bridge's, not the page's logic
  });
  const std::vector<std::string> sheets = loaded_by_index_html(std::regex(R"re(<link rel="stylesheet" href="([^"]+)")re"));
  return {{"app.js", joined_source_files(scripts)}, {"style.css", joined_source_files(sheets)}};
}

TEST(PageAssetTableTest, CarriesEveryPageFileAndTheJoinedOnesAsBrotliStreamsWithA22BitWindow) {
  const PageAssetTable& table = embedded_page_assets();
  std::map<std::string, std::string> expected = joined_page_files();
  for (const std::string& name : dist_page_files()) expected[name] = read_source_file("pages/" + name);
  ASSERT_TRUE(expected.count("index.html"));
  ASSERT_EQ(table.files().size(), expected.size());
  for (const auto& [name, plain] : expected) {
    SCOPED_TRACE(name);
    const std::string key = "/" + name;
    const EmbeddedFile* file = table.find(key);
    ASSERT_NE(file, nullptr);
    ASSERT_FALSE(file->stored.empty());
    // The stream header's first bits: WBITS 22 is 1 followed by the three bits 101.
    EXPECT_EQ(static_cast<uint8_t>(file->stored[0]) & 0x0F, 0x0B);
    EXPECT_EQ(file->plain_size, plain.size());
    EXPECT_EQ(table.read(key), plain);
  }
}

TEST(PageAssetTableTest, LooksKeysUpExactly) {
  const PageAssetTable& table = embedded_page_assets();
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "", "/", "/missing.js"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.find(key), nullptr);
    EXPECT_EQ(table.read(key), std::nullopt);
  }
}

TEST(PageAssetTableTest, RefusesAStreamThatDoesNotMatchItsRecordedSize) {
  const EmbeddedFile* file = embedded_page_assets().find("/index.html");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(brotli_decompress(file->stored, file->plain_size).has_value());
  EXPECT_EQ(brotli_decompress(file->stored, file->plain_size + 1), std::nullopt);
  if (file->plain_size > 0) {
    EXPECT_EQ(brotli_decompress(file->stored, file->plain_size - 1), std::nullopt);
  }
  EXPECT_EQ(brotli_decompress(file->stored.substr(0, file->stored.size() / 2), file->plain_size), std::nullopt);
  EXPECT_EQ(brotli_decompress("not brotli at all", 17), std::nullopt);
}

}  // namespace
}  // namespace quillory
