#include "program/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config_file.h"
#include "app/core/log.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/support/default_config_text.h"
#include "tests/support/errno_of.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/permissions.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

const char kNoVariantsHint[] = "提示：exe 旁未找到 variants.json，异体字功能不可用";
const char kNoCssHint[] = "提示：exe 旁未找到 custom.css，使用内置兜底样式";
const char kLegacyLine[] = "检测到旧版 quillory.json，已沿用其配置；后续统一写入 dict_groups.json";
const char kCopyNote[] = "；原文件已备份为 ";
const char kCopyLine[] = "dict_groups.json 的原内容已备份为 ";

class StartupTest : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) {
    ASSERT_EQ(os::errno_of(os::write_file(dir_ / name, text)), 0);
  }
  std::string read(const std::string& name) {
    os::OsResult<std::string> text = os::read_file(dir_ / name);
    EXPECT_EQ(os::errno_of(text), 0) << name;
    return text.value_or("");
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

  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The copies of dict_groups.json in the folder, by name.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const std::string& name : names()) {
      if (name.starts_with(std::string(kConfigFileName) + ".") && name.ends_with(".bak")) out.push_back(name);
    }
    return out;
  }
  // The path a message names after kCopyNote.
  static std::string named_copy(const std::string& message) {
    size_t at = message.find(kCopyNote);
    return at == std::string::npos ? std::string() : message.substr(at + std::string(kCopyNote).size());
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

TEST_F(StartupTest, OutsideAPortableCopyTheLogHasAFolderOfItsOwn) {
  const fs::path config = dir_ / "config" / "quillory";
  const fs::path state_dir = dir_ / "state" / "quillory";
  fs::create_directories(config);
  fs::create_directories(state_dir);
  testing::internal::CaptureStderr();
  std::shared_ptr<AppState> state = start_app_state(os::DataFolders{config, state_dir, false});
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(state->base_dir, config);
  EXPECT_EQ(*state->log_path.lock(), state_dir / kLogFileName);
  const os::OsResult<std::string> config_text = os::read_file(config / kConfigFileName);
  EXPECT_EQ(os::errno_of(config_text), 0);
  EXPECT_EQ(config_text.value_or(""), kDefaultConfigText);
  const os::OsResult<std::string> read_log = os::read_file(state_dir / kLogFileName);
  EXPECT_EQ(os::errno_of(read_log), 0);
  const std::string log_text = read_log.value_or("");
  // The start line names the folder used; the hints say where the files are looked for.
  EXPECT_THAT(log_text, testing::HasSubstr("] Quillory 启动 | base_dir=" + config.string() + " | variants=0 | dicts=0\n"));
  EXPECT_THAT(log_text, testing::HasSubstr("] 提示：" + config.string() + " 中未找到 variants.json，异体字功能不可用\n"));
  EXPECT_THAT(log_text, testing::HasSubstr("] 提示：" + config.string() + " 中未找到 custom.css，使用内置兜底样式\n"));
  EXPECT_FALSE(fs::exists(config / kLogFileName));
  EXPECT_FALSE(fs::exists(state_dir / kConfigFileName));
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
  write(kConfigFileName, "{}");
  ASSERT_EQ(chmod((dir_ / kConfigFileName).c_str(), 0), 0);  // exists, but reading it fails
  write(kLegacyConfigFileName, R"({"groups":{"旧":[]},"current_group":"旧"})");
  // Root reads any file: the start runs on a thread without that power.
  std::shared_ptr<AppState> state;
  std::thread without_override([&] {
    ASSERT_TRUE(drop_permission_override());
    state = start();
  });
  without_override.join();
  ASSERT_NE(state, nullptr);

  EXPECT_EQ(state->config.lock()->current_group, "旧");
  // No line on the older file; the save then refuses to replace a file it could not read.
  const std::string refused = "写入 " + path(kConfigFileName) + " 失败：Permission denied";
  EXPECT_THAT(log_messages(),
              ElementsAre(start_line(0, 0), kNoVariantsHint, kNoCssHint, "ERROR 保存配置失败: " + refused));
  EXPECT_THAT(take_pending_errors(*state), ElementsAre(PendingError{"保存配置失败", refused, "warning"}));
}

TEST_F(StartupTest, InvalidConfigurationIsKeptAsACopyAndReplacedByTheDefault) {
  struct Case {
    std::string text;
    std::string reader_error;
  } cases[] = {
      {"{", "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 1"},
      {R"({"current_group":null})", "invalid type: null, expected a string at line 1 column 21"},
  };
  for (const Case& c : cases) {
    write(kConfigFileName, c.text);
    // A readable but invalid file does not fall back to the older one.
    write(kLegacyConfigFileName, R"({"current_group":"旧"})");
    std::shared_ptr<AppState> state = start();
    std::vector<PendingError> errors = take_pending_errors(*state);
    ASSERT_EQ(errors.size(), 1u);
    const std::string copy = named_copy(errors[0].message);
    std::string message = "dict_groups.json 解析失败：" + c.reader_error + "（已改用默认配置）" + kCopyNote + copy;
    EXPECT_EQ(errors[0], (PendingError{"配置文件读取失败", message, "warning"}));
    EXPECT_EQ(fs::path(copy).parent_path(), dir_);
    EXPECT_EQ(read(fs::path(copy).filename().string()), c.text);
    EXPECT_THAT(log_messages(), testing::IsSupersetOf({kCopyLine + copy, "ERROR 配置文件读取失败: " + message}));
    EXPECT_EQ(read(kConfigFileName), kDefaultConfigText);
  }
  // Each start kept its own copy.
  EXPECT_EQ(copies().size(), 2u);
}

// The files of users that start-up used to replace with an empty library, and the missing file:
// each either reads or stays as a copy of its exact bytes, and nothing else is touched.
TEST_F(StartupTest, DamagedConfigurationsLoseNothing) {
  struct Case {
    const char* what;
    std::string text;  // with DICT for the path of a dictionary that exists
    bool reads;        // the library is read (no copy is needed)
    bool missing = false;
  };
  const std::string whole =
      R"({"all_dicts":[{"id":"DICT","name":"a"}],"groups":{"常用":["DICT"]},"current_group":"常用","excluded":[]})";
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2), false},
      {"empty", "", false},
      {"byte-order mark", "\xEF\xBB\xBF" + whole, true},
      {"Latin-1 group name", R"({"all_dicts":[{"id":"DICT","name":"a"}],"groups":{"W\xF6rter":["DICT"]}})", false},
      {"all_dicts a number", R"({"all_dicts":3,"groups":{"常用":["DICT"]}})", false},
      {"group list a text", R"({"all_dicts":[{"id":"DICT","name":"a"}],"groups":{"常用":"DICT"}})", false},
      {"top-level array", R"([{"id":"DICT","name":"a"}])", false},
      {"missing", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir tmp;
    dir_ = tmp.path();
    write("a.mdx", "");
    write(kVariantsFileName, R"({"说":["説"]})");
    write(kCustomCssFileName, "body{}");
    std::string text = c.text;
    for (size_t at; (at = text.find("DICT")) != std::string::npos;) text.replace(at, 4, path("a.mdx"));
    if (!c.missing) write(kConfigFileName, text);
    std::shared_ptr<AppState> state = start();  // the program starts

    std::vector<PendingError> errors = take_pending_errors(*state);
    AppConfig config = *state->config.lock();
    std::vector<std::string> expected_names = {"a.mdx", kCustomCssFileName, kConfigFileName, kLogFileName,
                                               kVariantsFileName};
    if (c.reads) {
      EXPECT_THAT(errors, IsEmpty());
      EXPECT_EQ(config.all_dicts, (std::vector<DictMeta>{{path("a.mdx"), "a"}}));
      EXPECT_EQ(config.groups.find("常用")->size(), 1u);
      EXPECT_EQ(read(kConfigFileName), *serialize_config(config));  // rewritten without the mark
    } else if (c.missing) {
      EXPECT_THAT(errors, IsEmpty());
      EXPECT_EQ(read(kConfigFileName), kDefaultConfigText);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].title, "配置文件读取失败");
      EXPECT_THAT(errors[0].message, testing::StartsWith("dict_groups.json 解析失败："));
      const fs::path copy = named_copy(errors[0].message);
      ASSERT_EQ(copy.parent_path(), dir_) << errors[0].message;
      EXPECT_EQ(read(copy.filename().string()), text);  // the original bytes, exactly
      EXPECT_EQ(config, default_config());
      EXPECT_EQ(read(kConfigFileName), kDefaultConfigText);
      expected_names.push_back(copy.filename().string());
      std::sort(expected_names.begin(), expected_names.end());
    }
    EXPECT_EQ(names(), expected_names);
    EXPECT_EQ(read(kVariantsFileName), R"({"说":["説"]})");
    EXPECT_EQ(read(kCustomCssFileName), "body{}");
    EXPECT_EQ(state->variants.read()->size(), 1u);
  }
}

TEST_F(StartupTest, CopiesNeverOverwriteOneAnotherAndTheNewestFewStay) {
  write("dict_groups.json.notes.bak", "the user's own");
  std::vector<std::string> named;
  for (int run = 1; run <= 7; ++run) {  // several within one second: each still gets its own
    write(kConfigFileName, "{" + std::to_string(run));
    std::shared_ptr<AppState> state = start();
    named.push_back(named_copy(take_pending_errors(*state).at(0).message));
    EXPECT_EQ(read(fs::path(named.back()).filename().string()), "{" + std::to_string(run));
  }
  EXPECT_EQ(std::set<std::string>(named.begin(), named.end()).size(), 7u);
  std::vector<std::string> kept;
  for (const std::string& name : copies()) kept.push_back(read(name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"the user's own", "{3", "{4", "{5", "{6", "{7"}));
}

TEST_F(StartupTest, AFileThatCannotBeCopiedIsNotReplaced) {
  // A file-size limit between the two sizes: the copy of the large file fails (EFBIG) where
  // the default configuration alone would still be written over it.
  const std::string large = "{\"all_dicts\":[" + std::string(4000, ' ');
  write(kConfigFileName, large);
  std::shared_ptr<AppState> state;
  {
    FileSizeLimit full_disk(1000);
    ASSERT_TRUE(full_disk.active());
    state = start();
  }

  std::vector<PendingError> errors = take_pending_errors(*state);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0].message, testing::EndsWith("（已改用默认配置）；备份原文件失败（File too large），启动时未改写它"));
  EXPECT_EQ(read(kConfigFileName), large);
  EXPECT_THAT(copies(), IsEmpty());
}

TEST_F(StartupTest, NoFileInTheFilesPlaceIsMovedAsideWithoutBlocking) {
  alarm(60);  // a start that waits for a writer ends the test instead of hanging it
  struct Kind {
    const char* name;  // in the message
    os::FileKind kind;
  } kinds[] = {{"命名管道", os::FileKind::kFifo}, {"文件夹", os::FileKind::kDirectory}};
  for (const Kind& k : kinds) {
    for (bool with_legacy : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (with_legacy ? " with quillory.json" : " alone"));
      fixtures::TempDir tmp;
      dir_ = tmp.path();
      if (k.kind == os::FileKind::kFifo) {
        ASSERT_EQ(mkfifo((dir_ / kConfigFileName).c_str(), 0600), 0);
      } else {
        fs::create_directory(dir_ / kConfigFileName);
        write(std::string(kConfigFileName) + "/notes.txt", "the user's");
      }
      if (with_legacy) write(kLegacyConfigFileName, R"({"groups":{"旧":[]},"current_group":"旧"})");
      std::shared_ptr<AppState> state = start();

      std::vector<PendingError> errors = take_pending_errors(*state);
      ASSERT_EQ(errors.size(), 1u);
      const std::string moved_note = "；已将它改名为 ";
      size_t at = errors[0].message.find(moved_note);
      ASSERT_NE(at, std::string::npos) << errors[0].message;
      const std::string rest = errors[0].message.substr(at + moved_note.size());
      const std::string source = with_legacy ? "（已改用 quillory.json 的配置）" : "（已改用默认配置）";
      const fs::path moved = rest.substr(0, rest.size() - source.size());
      EXPECT_EQ(errors[0], (PendingError{"配置文件读取失败",
                                         "dict_groups.json 不是普通文件（" + std::string(k.name) + "），未读取" +
                                             moved_note + moved.string() + source,
                                         "warning"}));
      EXPECT_EQ(moved.parent_path(), dir_);
      EXPECT_EQ(os::file_kind(moved), k.kind);
      if (k.kind == os::FileKind::kDirectory) {
        EXPECT_EQ(read(moved.filename().string() + "/notes.txt"), "the user's");
      }
      EXPECT_EQ(state->config.lock()->current_group, with_legacy ? "旧" : kDefaultGroupName);
      EXPECT_EQ(read(kConfigFileName), *serialize_config(*state->config.lock()));  // saved again
      // Something stood in the file's place: no line on the older file.
      EXPECT_THAT(log_messages(), testing::Not(testing::Contains(kLegacyLine)));
    }
  }
  alarm(0);
}

TEST_F(StartupTest, FoldersThatCannotBeMadeAreSaidToSaveNothing) {
  write("file", "");
  const fs::path config = dir_ / "config" / "quillory";
  const fs::path state_dir = dir_ / "state" / "quillory";
  const fs::path blocked = dir_ / "file" / "quillory";  // a file stands where a folder should be
  struct Case {
    const char* what;
    os::DataFolders folders;
    std::string message;  // empty: no error
  } cases[] = {
      {"both made", {config, state_dir, false}, ""},
      {"the configuration's", {blocked, state_dir, false},
       "无法创建文件夹 " + blocked.string() + "（Not a directory），已改用默认配置；本次运行的配置更改不会保存"},
      {"neither", {blocked, blocked, false},
       "无法创建文件夹 " + blocked.string() + "（Not a directory）和 " + blocked.string() +
           "（Not a directory），已改用默认配置；本次运行不会保存任何内容（配置不会写入，日志只输出到终端）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "state");
    testing::internal::CaptureStderr();
    std::shared_ptr<AppState> state = start_app_state(c.folders);
    const std::string terminal = testing::internal::GetCapturedStderr();

    // The log's folder is made whatever became of the other, and the log reaches the terminal.
    EXPECT_THAT(terminal, testing::HasSubstr("] Quillory 启动 | base_dir=" + c.folders.config.string()));
    std::string log_text;
    if (c.folders.state == state_dir) {
      const os::OsResult<std::string> read_log = os::read_file(state_dir / kLogFileName);
      ASSERT_EQ(os::errno_of(read_log), 0);
      log_text = *read_log;
      EXPECT_THAT(log_text, testing::HasSubstr("] Quillory 启动 | base_dir="));
    }
    std::vector<PendingError> errors = take_pending_errors(*state);
    if (c.message.empty()) {
      EXPECT_THAT(errors, IsEmpty());
      EXPECT_TRUE(fs::is_regular_file(config / kConfigFileName));
      continue;
    }
    // One error says so; no save is tried that could only fail again.
    EXPECT_THAT(errors, ElementsAre(PendingError{"无法创建配置文件夹", c.message, "warning"}));
    EXPECT_THAT(terminal, testing::HasSubstr("] ERROR 无法创建配置文件夹: " + c.message + "\n"));
    EXPECT_EQ(*state->config.lock(), default_config());
    if (!log_text.empty()) {
      EXPECT_THAT(log_text, testing::HasSubstr("] ERROR 无法创建配置文件夹: " + c.message + "\n"));
    }
  }
}

TEST_F(StartupTest, TemporaryFilesOfKilledSavesAreRemoved) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);  // an ended process, as a killed save's would be
  const std::string dead = std::to_string(child);
  write("." + std::string(kConfigFileName) + ".tmp-" + dead + "-0", std::string(1000, 'x'));
  write("." + std::string(kConfigFileName) + ".tmp-" + dead + "-1", std::string(1000, 'y'));
  write(".other.tmp-" + dead + "-0", "kept");
  std::shared_ptr<AppState> state = start();
  EXPECT_THAT(log_messages(), testing::Contains("已删除中断的保存留下的 2 个临时文件"));
  EXPECT_EQ(names(), (std::vector<std::string>{".other.tmp-" + dead + "-0", kConfigFileName, kLogFileName}));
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
  // The file as it was stays as a copy: a drive that is not mounted loses nothing for good.
  ASSERT_EQ(copies().size(), 1u);
  const std::string copy = path(copies()[0]);
  EXPECT_EQ(read(copies()[0]), *serialize_config(config));
  // The start line counts what was read; only all_dicts entries are counted as removed.
  const std::string message = "已清理 2 条不存在的词典路径（文件可能被移动或重命名）" + (kCopyNote + copy);
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 4), kNoVariantsHint, kNoCssHint, kCopyLine + copy,
                                          "ERROR 词典文件失效: " + message));
  EXPECT_THAT(take_pending_errors(*state), ElementsAre(PendingError{"词典文件失效", message, "warning"}));
}

TEST_F(StartupTest, StrayGroupIdsAloneAreRemovedWithoutError) {
  write(kConfigFileName, "{\"groups\":{\"g\":[\"" + path("stray.mdx") + "\"]},\"excluded\":[\"\"]}");
  std::shared_ptr<AppState> state = start();
  EXPECT_TRUE(state->config.lock()->groups.find("g")->empty());
  EXPECT_TRUE(state->config.lock()->excluded.empty());
  EXPECT_THAT(take_pending_errors(*state), IsEmpty());
  // Removed ids are still kept in a copy, which the log names.
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_THAT(log_messages(), testing::Contains(kCopyLine + path(copies()[0])));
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
  const std::string copy = path(copies().at(0));
  const std::string config_message =
      "dict_groups.json 解析失败：invalid type: integer `1`, expected a sequence at line 1 column 2（已改用默认配置）" +
      (kCopyNote + copy);
  const std::string variant_message =
      "variants.json 解析失败：invalid type: string \"b\", expected a sequence at line 1 column 8（异体字功能不可用）";
  EXPECT_THAT(log_messages(), ElementsAre(start_line(0, 0), kCopyLine + copy, "ERROR 配置文件读取失败: " + config_message,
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
