#include "app/main/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/config.h"
#include "app/core/log.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/support/default_config_text.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

const char kNoVariantsHint[] = "提示：exe 旁未找到 variants.json，异体字功能不可用";
const char kNoCssHint[] = "提示：exe 旁未找到 custom.css，使用内置兜底样式";
const char kLegacyLine[] = "检测到旧版 quillory.json，已沿用其配置；后续统一写入 dict_groups.json";

class StartupTest : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) {
    ASSERT_EQ(os::write_file(dir_ / name, text), 0);
  }
  std::string read(const std::string& name) {
    std::string text;
    EXPECT_EQ(os::read_file(dir_ / name, &text), 0) << name;
    return text;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string start_line(int variants, int dicts) const {
    return "Quillory 启动 | base_dir=" + dir_.string() + " | variants=" + std::to_string(variants) +
           " | dicts=" + std::to_string(dicts);
  }

  // The log's messages, each line's "[stamp] " checked and removed.
  std::vector<std::string> log_messages() {
    static const std::regex stamped(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
    std::vector<std::string> out;
    std::istringstream lines(read(kLogFileName));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, stamped)) out.push_back(m[1]);
      else out.push_back("<unstamped> " + line);
    }
    return out;
  }

  std::shared_ptr<AppState> start() {
    testing::internal::CaptureStderr();  // keep the run's log copy out of the test output
    std::shared_ptr<AppState> state = start_app_state(dir_);
    testing::internal::GetCapturedStderr();
    return state;
  }

  fixtures::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(StartupTest, EmptyFolderGetsTheDefaultConfiguration) {
  write(kLogFileName, "a line from the last run\n");
  std::shared_ptr<AppState> state = start();

  EXPECT_EQ(read(kConfigFileName), kDefaultConfigText);
  EXPECT_FALSE(fs::exists(dir_ / kLegacyConfigFileName));
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 0), kNoVariantsHint, kNoCssHint));
  EXPECT_THAT(take_pending_errors(*state), IsEmpty());

  EXPECT_EQ(state->base_dir, dir_);
  EXPECT_EQ(*state->log_path.lock(), dir_ / kLogFileName);
  EXPECT_EQ(*state->config.lock(), default_config());
  EXPECT_TRUE(state->variants.read()->empty());
  EXPECT_TRUE(state->results.lock()->empty());
  EXPECT_TRUE(state->loaded_dicts.read()->empty());
  EXPECT_FALSE(state->last_advanced_query.lock()->has_value());
  EXPECT_EQ(state->search_generation.load(), 0u);
  EXPECT_EQ(state->advanced_generation.load(), 0u);
  EXPECT_FALSE(state->ui_ready.load());
}

TEST_F(StartupTest, OlderFileIsUsedAndLeftAlone) {
  write("a.mdx", "");
  write(kCustomCssFileName, "body{}");
  write(kVariantsFileName, R"({"说":["説"],"台":["臺","檯"]})");
  std::string legacy = "{\"all_dicts\":[{\"id\":\"" + path("a.mdx") +
                       "\",\"name\":\"a\"}],\"groups\":{\"g\":[\"" + path("a.mdx") + "\"]},\"current_group\":\"g\"}";
  write(kLegacyConfigFileName, legacy);
  std::shared_ptr<AppState> state = start();

  AppConfig expected;
  expected.all_dicts = {{path("a.mdx"), "a"}};
  expected.groups = {{"g", {path("a.mdx")}}};
  expected.current_group = "g";
  EXPECT_EQ(*state->config.lock(), expected);
  EXPECT_EQ(read(kConfigFileName), *serialize_config(expected));
  EXPECT_EQ(read(kLegacyConfigFileName), legacy);
  EXPECT_THAT(log_messages(), ElementsAre(start_line(2, 1), kLegacyLine));
  EXPECT_THAT(take_pending_errors(*state), IsEmpty());
  EXPECT_EQ(state->variants.read()->at("台"), (std::vector<std::string>{"臺", "檯"}));
}

TEST_F(StartupTest, UnreadableConfigurationFallsBackToOlderFileQuietly) {
  fs::create_directory(dir_ / kConfigFileName);  // exists, but reading it fails
  write(kLegacyConfigFileName, R"({"groups":{"旧":[]},"current_group":"旧"})");
  std::shared_ptr<AppState> state = start();

  EXPECT_EQ(state->config.lock()->current_group, "旧");
  EXPECT_THAT(log_messages(),
              ElementsAre(start_line(0, 0), kNoVariantsHint, kNoCssHint,
                          "ERROR 保存配置失败: 写入 " + path(kConfigFileName) + " 失败：Is a directory"));
  EXPECT_THAT(take_pending_errors(*state),
              ElementsAre(PendingError{"保存配置失败", "写入 " + path(kConfigFileName) + " 失败：Is a directory",
                                       "warning"}));
}

TEST_F(StartupTest, InvalidConfigurationIsReplacedByTheDefault) {
  struct Case {
    std::string text;
    std::string reader_error;
  } cases[] = {
      {"{", "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "syntax error while parsing value - byte-order mark; expected '[', '{', or a literal at line 1 column 1"},
      {R"({"current_group":null})", "invalid type: null, expected a string at line 1 column 21"},
  };
  for (const Case& c : cases) {
    write(kConfigFileName, c.text);
    // A readable but invalid file does not fall back to the older one.
    write(kLegacyConfigFileName, R"({"current_group":"旧"})");
    std::shared_ptr<AppState> state = start();
    std::string message = "dict_groups.json 解析失败：" + c.reader_error + "（已改用默认配置）";
    EXPECT_THAT(take_pending_errors(*state), ElementsAre(PendingError{"配置文件读取失败", message, "warning"}));
    EXPECT_EQ(log_messages().back(), "ERROR 配置文件读取失败: " + message);
    EXPECT_EQ(read(kConfigFileName), kDefaultConfigText);
  }
}

TEST_F(StartupTest, RepairsGroupsAndCurrentGroup) {
  struct Case {
    const char* text;
    const char* current;
    size_t groups;
  } cases[] = {
      {"{}", "默认分组", 1},
      {R"({"groups":{},"current_group":"x"})", "默认分组", 1},
      {R"({"groups":{"b":[],"a":[]},"current_group":"zz"})", "b", 2},
      {R"({"groups":{"b":[],"a":[]}})", "b", 2},
      {R"({"groups":{"b":[],"a":[]},"current_group":"a"})", "a", 2},
  };
  for (const Case& c : cases) {
    write(kConfigFileName, c.text);
    std::shared_ptr<AppState> state = start();
    AppConfig config = *state->config.lock();
    EXPECT_EQ(config.current_group, c.current) << c.text;
    EXPECT_EQ(config.groups.size(), c.groups) << c.text;
    EXPECT_EQ(read(kConfigFileName), *serialize_config(config));
    EXPECT_THAT(take_pending_errors(*state), IsEmpty());
  }
  write(kConfigFileName, "{}");
  start();
  EXPECT_EQ(read(kConfigFileName), kDefaultConfigText);
}

TEST_F(StartupTest, DropsDictionariesWhoseFilesAreGone) {
  write("keep.mdx", "");
  fs::create_directory(dir_ / "folder.mdx");  // a folder counts as existing
  const std::string keep = path("keep.mdx"), folder = path("folder.mdx");
  const std::string gone1 = path("gone1.mdx"), gone2 = path("gone2.mdx"), only_in_group = path("stray.mdx");
  AppConfig config;
  config.all_dicts = {{gone1, "g1"}, {keep, "k"}, {gone2, "g2"}, {folder, "f"}};
  config.groups = {{"一", {gone1, keep, only_in_group}}, {"二", {folder, gone2}}};
  config.current_group = "二";
  config.excluded = {gone2, keep, only_in_group};
  write(kConfigFileName, *serialize_config(config));
  std::shared_ptr<AppState> state = start();

  AppConfig expected;
  expected.all_dicts = {{keep, "k"}, {folder, "f"}};
  expected.groups = {{"一", {keep}}, {"二", {folder}}};
  expected.current_group = "二";
  expected.excluded = {keep};
  EXPECT_EQ(*state->config.lock(), expected);
  EXPECT_EQ(read(kConfigFileName), *serialize_config(expected));
  // The start line counts what was read; only all_dicts entries are counted as removed.
  const std::string message = "已清理 2 条不存在的词典路径（文件可能被移动或重命名）";
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 4), kNoVariantsHint, kNoCssHint,
                                          "ERROR 词典文件失效: " + message));
  EXPECT_THAT(take_pending_errors(*state), ElementsAre(PendingError{"词典文件失效", message, "warning"}));
}

TEST_F(StartupTest, StrayGroupIdsAloneAreRemovedWithoutError) {
  write(kConfigFileName, "{\"groups\":{\"g\":[\"" + path("stray.mdx") + "\"]},\"excluded\":[\"\"]}");
  std::shared_ptr<AppState> state = start();
  EXPECT_TRUE(state->config.lock()->groups.find("g")->empty());
  EXPECT_TRUE(state->config.lock()->excluded.empty());
  EXPECT_THAT(take_pending_errors(*state), IsEmpty());
}

TEST_F(StartupTest, VariantTableProblems) {
  write(kCustomCssFileName, "");
  // Missing: a hint, no error.
  std::shared_ptr<AppState> state = start();
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 0), kNoVariantsHint));
  EXPECT_THAT(take_pending_errors(*state), IsEmpty());

  // Present but invalid (together with an invalid configuration): errors in that order, no hint.
  write(kVariantsFileName, R"({"a":"b"})");
  write(kConfigFileName, "[1]");
  state = start();
  const std::string config_message =
      "dict_groups.json 解析失败：invalid type: integer `1`, expected a sequence at line 1 column 2（已改用默认配置）";
  const std::string variant_message =
      "variants.json 解析失败：invalid type: string \"b\", expected a sequence at line 1 column 8（异体字功能不可用）";
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 0), "ERROR 配置文件读取失败: " + config_message,
                                          "ERROR 异体字表读取失败: " + variant_message));
  EXPECT_THAT(take_pending_errors(*state),
              ElementsAre(PendingError{"配置文件读取失败", config_message, "warning"},
                          PendingError{"异体字表读取失败", variant_message, "warning"}));
  EXPECT_TRUE(state->variants.read()->empty());

  // Present but unreadable: like missing, without the hint (something is there).
  fs::remove(dir_ / kVariantsFileName);
  fs::create_directory(dir_ / kVariantsFileName);
  state = start();
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 0)));
  EXPECT_THAT(take_pending_errors(*state), IsEmpty());
}

TEST(ExecutableBaseDirTest, IsTheTestProgramsFolder) {
  EXPECT_EQ(executable_base_dir(), os::executable_dir().value());
  EXPECT_TRUE(fs::is_regular_file(executable_base_dir() / os::executable_path()->filename()));
}

}  // namespace
}  // namespace quillory
