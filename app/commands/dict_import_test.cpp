#include "app/commands/dict_import.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/base/percent_encoding.h"
#include "app/core/page_functions.h"
#include "tests/support/command_fixture.h"
#include "tests/support/permissions.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr char kBadName[] = "bad\xFF.mdx";  // not UTF-8

// The file URL of a path: every byte but letters, digits and '/' percent-encoded.
std::string file_url(const std::string& path) {
  std::string url = "file://";
  for (char c : path) {
    if (c == '/') {
      url += c;
    } else {
      url += percent_encode(std::string(1, c));
    }
  }
  return url;
}

void write_dict_at(const std::string& path, size_t entries) {
  fixtures::DictDescription desc;
  for (size_t i = 0; i < entries; ++i) desc.entries.emplace_back("k" + std::to_string(i), "r");
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(fixtures::write_mdx(path, desc).has_value()) << path;
}

TEST(FilePathToStringTest, TurnsPathsAndFileUrlsIntoText) {
  struct Case {
    std::string picked, text;
  };
  const Case cases[] = {
      {"/home/u/my dict 中文.mdx", "/home/u/my dict 中文.mdx"},
      {"/d/bad\xFF\xFE.mdx", "/d/bad\xFF\xFE.mdx"},  // bytes as the file system has them
      {"relative name.mdx", "relative name.mdx"},
      {"file:///d/a%20b.mdx", "/d/a b.mdx"},
      {"file:///d/%E4%B8%AD%E6%96%87.mdx", "/d/中文.mdx"},
      {"file:///d/%FF.mdx", "/d/\xFF.mdx"},
      {"file://localhost/d/x.mdx", "/d/x.mdx"},
      {"file://server/share/x.mdx", "file://server/share/x.mdx"},
      {"sftp://host/x.mdx", "sftp://host/x.mdx"},
      {"file:///d/%00x.mdx", "file:///d/%00x.mdx"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_path_to_string(c.picked), c.text) << c.picked;
}

class ScanMdxFilesTest : public testing::Test {
 protected:
  std::string at(const std::string& relative) const { return (root_ / relative).native(); }
  void file(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
  }
  std::vector<std::string> scan(const std::string& folder, int depth = 0) const {
    std::vector<std::string> list;
    scan_mdx_files(folder, list, depth);
    return list;
  }

  fixtures::TempDir dir_;
  fs::path root_ = fs::path(dir_.path()) / "picked";
};

TEST_F(ScanMdxFilesTest, CollectsMdxFilesDownToThreeLevelsBelow) {
  for (const char* name : {"l0.mdx", "UPPER.MDX", "a/l1.mdx", "a/b/l2.Mdx", "a/b/c/l3.mdx",
                           "a/b/c/d/l4.mdx", "a/b/c/d/e/l5.mdx", "x.mdd", ".mdx", "x.mdx.bak",
                           "noext", "x.", "a b/中文 词典.mdx", kBadName}) {
    file(name);
  }
  fs::create_directories(root_ / "empty.mdx");  // a folder, whatever its name
  EXPECT_THAT(scan(root_.native()),
              UnorderedElementsAreArray({at("l0.mdx"), at("UPPER.MDX"), at("a/l1.mdx"),
                                         at("a/b/l2.Mdx"), at("a/b/c/l3.mdx"),
                                         at("a b/中文 词典.mdx"), at(kBadName)}));
  // A scan that starts deeper finds less; past the last level it finds nothing.
  EXPECT_THAT(scan(at("a"), 2), UnorderedElementsAreArray({at("a/l1.mdx"), at("a/b/l2.Mdx")}));
  EXPECT_THAT(scan(root_.native(), 3),
              UnorderedElementsAreArray({at("l0.mdx"), at("UPPER.MDX"), at(kBadName)}));
  EXPECT_THAT(scan(root_.native(), 4), IsEmpty());
  EXPECT_THAT(scan(at("missing")), IsEmpty());
  EXPECT_THAT(scan(at("l0.mdx")), IsEmpty()) << "a file is no folder";
}

TEST_F(ScanMdxFilesTest, ListsAFoldersFilesWhereTheFolderIsListed) {
  for (const char* name : {"1.mdx", "2.mdx", "3.mdx", "a/a1.mdx", "a/a2.mdx", "a/in/a3.mdx",
                           "b/b1.mdx", "b/b2.mdx", "c/c1.mdx"}) {
    file(name);
  }
  const std::vector<std::string> list = scan(root_.native());
  ASSERT_EQ(list.size(), 9u);
  // Each folder's files, its subfolders' included, stand together.
  for (const char* folder : {"a/", "a/in/", "b/", "c/"}) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].starts_with(at(folder))) positions.push_back(i);
    }
    ASSERT_FALSE(positions.empty()) << folder;
    EXPECT_EQ(positions.back() - positions.front() + 1, positions.size()) << folder;
  }
}

TEST_F(ScanMdxFilesTest, FollowsLinksButNeverWalksALoopAgain) {
  file("x.mdx");
  file("sub/y.mdx");
  file("../elsewhere/z.mdx");
  file("../elsewhere/deep/w.mdx");
  link("self", ".");
  link("sub/back", "..");
  link("sub/again", "../sub");
  link("linked", "../elsewhere");
  link("linked file.mdx", "x.mdx");
  link("dangling.mdx", "gone.mdx");
  link("../elsewhere/deep/up", "../../picked");  // round again, through another folder
  EXPECT_THAT(scan(root_.native()),
              UnorderedElementsAreArray({at("x.mdx"), at("sub/y.mdx"), at("linked/z.mdx"),
                                         at("linked/deep/w.mdx"), at("linked file.mdx"),
                                         at("dangling.mdx")}));
  // The same folder reached side by side (not inside itself) is listed each time.
  link("twice", "../elsewhere");
  EXPECT_EQ(scan(root_.native()).size(), 8u);
}

TEST_F(ScanMdxFilesTest, PassesOverFoldersThatCannotBeListed) {
  file("ok.mdx");
  file("locked/hidden.mdx");
  file("open/inner/seen.mdx");
  fs::permissions(root_ / "locked", fs::perms::none);
  std::vector<std::string> whole, locked_alone;
  bool dropped = false, can_list_locked = true;
  std::thread([&] {
    dropped = drop_permission_override();
    DIR* probe = opendir(at("locked").c_str());
    can_list_locked = probe != nullptr;
    if (probe) closedir(probe);
    whole = scan(root_.native());
    locked_alone = scan(at("locked"));
  }).join();
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  if (can_list_locked) GTEST_SKIP() << "this user reads every folder (dropped: " << dropped << ")";
  EXPECT_THAT(whole, UnorderedElementsAreArray({at("ok.mdx"), at("open/inner/seen.mdx")}));
  EXPECT_THAT(locked_alone, IsEmpty());
}

// The import through its commands, dialogs and threads, on the command fixture.
class ImportTest : public CommandFixture {
 protected:
  void SetUp() override {
    write_dict_at(dict_path("a.mdx"), 2);
    write_dict_at(dict_path("b.mdx"), 1);
    write_dict_at(dict_path("UPPER.MDX"), 1);
    write_dict_at(dict_path(".mdx"), 1);
    write_dict_at(dict_path("my dict 中文.mdx"), 3);
    write_dict_at(dict_path(kBadName), 1);
    add_broken("broken.mdx");
    add_broken("broken2.mdx");
    add_broken("res.mdd");
    fs::create_directories(dict_path("folder.mdx"));
  }

  AppConfig one_group(std::vector<std::string> ids = {}) const {
    AppConfig config;
    config.groups.insert_or_assign("g", std::move(ids));
    config.current_group = "g";
    return config;
  }

  // Runs import_dicts as an import's thread does, on a thread with a new reader cache.
  void import(const std::vector<std::string>& paths) {
    std::thread([&] { import_dicts(**state_, *app_, paths); }).join();
  }

  // The oldest dialog, answered as a user would; then waits until its import has ended.
  void answer_files(const std::vector<std::string>& picked) {
    std::optional<RecordingAppHandle::DialogRequest> dialog = app_->take_dialog();
    ASSERT_TRUE(dialog && dialog->on_files);
    dialog->on_files(picked);
    dialog.reset();
    state_->wait_for_threads();
  }
  void answer_folder(const std::string& picked) {
    std::optional<RecordingAppHandle::DialogRequest> dialog = app_->take_dialog();
    ASSERT_TRUE(dialog && dialog->on_folder);
    dialog->on_folder(picked);
    dialog.reset();
    state_->wait_for_threads();
  }

  // The messages of the log, without their time stamps, that begin with prefix.
  std::vector<std::string> log_messages(std::string_view prefix) const {
    std::vector<std::string> messages;
    std::ifstream log(program_dir() / kLogFileName);
    for (std::string line; std::getline(log, line);) {
      const size_t start = line.find("] ");
      if (start != std::string::npos && line.compare(start + 2, prefix.size(), prefix) == 0) {
        messages.push_back(line.substr(start + 2));
      }
    }
    return messages;
  }

  // After an import that changed nothing: no save, no page call, the configuration as it was.
  void expect_nothing_saved(const AppConfig& before) {
    EXPECT_EQ(config(), before);
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_THAT(app_->js_calls(), IsEmpty());
  }

  // After an import that imported something: saved whole, then both page updates.
  void expect_saved() {
    EXPECT_EQ(saved_config(), config());
    EXPECT_THAT(app_->js_fns(), ElementsAre(page_fn::kUpdateUi, page_fn::kRenderGroupView));
  }
};

TEST_F(ImportTest, RecordsEachDictionaryOnceAndTakesItOutOfExcluded) {
  struct Case {
    const char* why;
    AppConfig before;
    std::vector<std::string> picked;
    std::vector<DictMeta> all_dicts;
    GroupMap groups;
    std::vector<std::string> log;
  };
  const std::string a = dict_path("a.mdx"), b = dict_path("b.mdx");
  AppConfig known = one_group({b});
  known.all_dicts = {{a, "旧名"}, {b, "b"}};
  known.excluded = {a, b, a};
  AppConfig no_current = one_group({b});
  no_current.current_group = "";
  const Case cases[] = {
      {"a file picked twice and one already imported, excluded and grouped", known,
       {a, b, a},
       {{a, "旧名"}, {b, "b"}},
       {{"g", {b, a}}},
       {"导入词典: a (2 条)", "导入词典: b (1 条)", "导入词典: a (2 条)"}},
      {"a current group that names no group is made at the end", no_current,
       {a},
       {{a, "a"}},
       {{"g", {b}}, {"", {a}}},
       {"导入词典: a (2 条)"}},
      {"upper-case .MDX, a name that is only .mdx, spaces and CJK", one_group(),
       {dict_path("UPPER.MDX"), dict_path(".mdx"), dict_path("my dict 中文.mdx")},
       {{dict_path("UPPER.MDX"), "UPPER"}, {dict_path(".mdx"), ".mdx"},
        {dict_path("my dict 中文.mdx"), "my dict 中文"}},
       {{"g", {dict_path("UPPER.MDX"), dict_path(".mdx"), dict_path("my dict 中文.mdx")}}},
       {"导入词典: UPPER (1 条)", "导入词典: .mdx (1 条)", "导入词典: my dict 中文 (3 条)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(config_path());
    fs::remove(program_dir() / kLogFileName);
    app_->clear();
    make_state(c.before);
    import(c.picked);
    EXPECT_EQ(config().all_dicts, c.all_dicts);
    EXPECT_EQ(config().groups, c.groups);
    EXPECT_THAT(config().excluded, IsEmpty());
    EXPECT_EQ(config().current_group, c.before.current_group);
    EXPECT_EQ(log_messages("导入词典"), c.log);
    EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
    expect_saved();
    state_->wait_for_threads();
  }
}

TEST_F(ImportTest, ReportsFailuresAndSkipsAndKeepsTheRest) {
  struct Case {
    const char* why;
    std::vector<std::string> picked;
    std::vector<std::string> imported;
    std::vector<std::pair<std::string, std::string>> errors;  // title, message prefix
  };
  const std::string a = dict_path("a.mdx"), b = dict_path("b.mdx");
  const std::string broken = dict_path("broken.mdx"), broken2 = dict_path("broken2.mdx");
  const std::string skipped_4 = "4 个文件不是 .mdx 或已不存在，已跳过";
  const Case cases[] = {
      {"files that fail to open are shown, the others imported",
       {broken, a, broken2, b},
       {a, b},
       {{"导入词典失败", "打开词典失败 " + broken + ": "},
        {"导入词典失败", "打开词典失败 " + broken2 + ": "}}},
      {"every file fails: nothing saved", {broken, broken2}, {},
       {{"导入词典失败", "打开词典失败 " + broken + ": "},
        {"导入词典失败", "打开词典失败 " + broken2 + ": "}}},
      {"a folder named .mdx fails to open", {dict_path("folder.mdx")}, {},
       {{"导入词典失败", "打开词典失败 " + dict_path("folder.mdx") + ": "}}},
      {"not .mdx, missing, deleted, empty: counted once at the end",
       {dict_path("res.mdd"), dict_path("gone.mdx"), "", dict_path("a.mdx.bak")}, {},
       {{"部分文件未导入", skipped_4}}},
      {"skipped and imported", {dict_path("gone.MDX"), a}, {a},
       {{"部分文件未导入", "1 个文件不是 .mdx 或已不存在，已跳过"}}},
      {"nothing picked: nothing happens", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(config_path());
    app_->clear();
    make_state(one_group());
    const AppConfig before = config();
    import(c.picked);
    std::vector<PendingError> errors = take_pending_errors(**state_);
    ASSERT_EQ(errors.size(), c.errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i].title, c.errors[i].first);
      EXPECT_THAT(errors[i].message, StartsWith(c.errors[i].second));
    }
    std::vector<std::string> recorded;
    for (const DictMeta& meta : config().all_dicts) recorded.push_back(meta.id);
    EXPECT_EQ(recorded, c.imported);
    if (c.imported.empty()) {
      expect_nothing_saved(before);
    } else {
      EXPECT_EQ(*config().groups.find("g"), c.imported);
      expect_saved();
    }
    state_->wait_for_threads();
  }
}

TEST_F(ImportTest, OpenFileImportsThePickedFilesAndUrlsInDialogOrder) {
  make_state(one_group());
  EXPECT_EQ(result("open_file"), json(nullptr));
  std::vector<RecordingAppHandle::DialogRequest> open = app_->dialogs();
  ASSERT_EQ(open.size(), 1u);
  ASSERT_TRUE(open[0].filter);
  EXPECT_EQ(open[0].filter->name, "MDict 词典");
  EXPECT_EQ(open[0].filter->extensions, std::vector<std::string>{"mdx"});
  open.clear();

  const std::string cjk = dict_path("my dict 中文.mdx");
  answer_files({file_url(cjk), dict_path(kBadName), dict_path("a.mdx")});
  EXPECT_EQ(config().all_dicts,
            (std::vector<DictMeta>{{cjk, "my dict 中文"}, {dict_path("a.mdx"), "a"}}));
  // The name that is not UTF-8 cannot be kept in the configuration: refused by its name,
  // spelled readably, with the reason; not reported as missing.
  std::vector<PendingError> errors = take_pending_errors(**state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "导入词典失败");
  EXPECT_EQ(errors[0].message, dict_path("bad\\xFF.mdx") +
                                   "：文件名不是 UTF-8 编码，dict_groups.json（UTF-8 文本）无法原样记下这个路径；"
                                   "请把文件改用 UTF-8 的名字后再导入");
  expect_saved();
}

TEST_F(ImportTest, OpenFolderImportsWhatTheScanFinds) {
  make_state(one_group());
  const std::string picked = (dict_dir() / "tree 树").native();
  write_dict_at(picked + "/top.mdx", 1);
  write_dict_at(picked + "/1/2/3/level3.mdx", 1);
  write_dict_at(picked + "/1/2/3/4/level4.mdx", 1);
  fs::create_symlink(picked, picked + "/1/loop");
  EXPECT_EQ(result("open_folder"), json(nullptr));
  ASSERT_EQ(app_->dialogs().size(), 1u);
  EXPECT_FALSE(app_->dialogs()[0].filter);
  answer_folder(file_url(picked));
  std::set<std::string> ids;
  for (const DictMeta& meta : config().all_dicts) ids.insert(meta.id);
  EXPECT_EQ(ids, (std::set<std::string>{picked + "/top.mdx", picked + "/1/2/3/level3.mdx"}));
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
  expect_saved();

  // A folder without dictionaries: an import that does nothing at all.
  fs::remove(config_path());
  app_->clear();
  const AppConfig before = config();
  fs::create_directories(dict_dir() / "empty");
  result("open_folder");
  answer_folder((dict_dir() / "empty").native());
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
  expect_nothing_saved(before);
}

TEST_F(ImportTest, ACancelledOrUnansweredDialogDoesNothing) {
  make_state(one_group());
  const AppConfig before = config();
  result("open_file");
  result("open_folder");
  result("open_file");
  app_->take_dialog();  // cancelled: the dialog service drops the request
  app_->take_dialog();
  // The dialog still open holds neither the state nor the handle.
  state_->wait_for_threads();
  EXPECT_EQ(app_->dialogs().size(), 1u);
  EXPECT_EQ(app_.use_count(), 1);
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
  expect_nothing_saved(before);
}

// Names of the files written in a folder, by inotify, until the watch is read.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  }
  ~FolderWatch() { close(fd_); }

  // How many times a file of that name was written or moved into place so far.
  size_t writes_of(std::string_view name) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0) names_.emplace_back(event->name);
        p += sizeof(inotify_event) + event->len;
      }
    }
    return static_cast<size_t>(std::count(names_.begin(), names_.end(), name));
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

TEST_F(ImportTest, ALargeImportRunsOffTheDialogThreadAndSavesOnce) {
  make_state(one_group());
  const fs::path folder = dict_dir() / "many";
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    expected.push_back((folder / ("d" + std::to_string(i) + ".mdx")).native());
    write_dict_at(expected.back(), 3);
  }
  FolderWatch watch(program_dir());
  result("open_folder");
  std::optional<RecordingAppHandle::DialogRequest> dialog = app_->take_dialog();
  ASSERT_TRUE(dialog);
  std::future<void> answered;
  {
    // While the import cannot record anything, the dialog's answer must still come back.
    auto held = (*state_)->loaded_dicts.write();
    answered = std::async(std::launch::async, [&] { dialog->on_folder(folder.native()); });
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the import ran on the dialog's thread";
  }
  answered.get();
  dialog.reset();
  state_->wait_for_threads();

  std::vector<std::string> ids;
  for (const DictMeta& meta : config().all_dicts) ids.push_back(meta.id);
  EXPECT_THAT(ids, UnorderedElementsAreArray(expected));
  EXPECT_THAT(*config().groups.find("g"), UnorderedElementsAreArray(expected));
  EXPECT_EQ(log_messages("导入词典").size(), 200u);
  EXPECT_EQ(watch.writes_of(kConfigFileName), 1u);
  expect_saved();
}

}  // namespace
}  // namespace quillory
