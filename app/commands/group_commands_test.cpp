#include "app/commands/group_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/dict/reader_cache.h"
#include "platform/os/paths.h"
#include "tests/support/command_fixture.h"
#include "tests/support/errno_of.h"
#include "tests/support/permissions.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::IsEmpty;

using Ids = std::vector<std::string>;

// Two groups over three fixture dictionaries: g1 = [alpha, beta], g2 = [gamma], g1 current.
class GroupCommandsTest : public CommandFixture {
 protected:
  void SetUp() override {
    thread_reader_cache().clear();
    alpha_ = add_dict("alpha.mdx", {"a"});
    beta_ = add_dict("beta.mdx", {"b"});
    gamma_ = add_dict("gamma.mdx", {"c"});
    AppConfig config;
    config.all_dicts = {{alpha_, "Alpha"}, {beta_, "Beta"}, {gamma_, "Gamma"}};
    config.groups = GroupMap{{"g1", {alpha_, beta_}}, {"g2", {gamma_}}};
    config.current_group = "g1";
    make_state(config);
  }
  void TearDown() override { thread_reader_cache().clear(); }

  void set_config(const AppConfig& config) { *(*state_)->config.lock() = config; }
  void set_group(const std::string& name, Ids ids) {
    (*state_)->config.lock()->groups.insert_or_assign(name, std::move(ids));
  }
  Ids group(const std::string& name) {
    const AppConfig now = config();
    const Ids* ids = now.groups.find(name);
    return ids ? *ids : Ids{};
  }

  // The saved file holds exactly the configuration in memory.
  void expect_saved() {
    std::optional<AppConfig> saved = saved_config();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, config());
  }

  // The last renderGroupView's current group and group names, as the page got them.
  json last_group_view() {
    std::vector<RecordingAppHandle::JsCallRecord> views = app_->js_calls("renderGroupView");
    return views.empty() ? json() : views.back().args;
  }

  // Two commands whose saves fail; the bits of the exit code say which check failed.
  int save_into_read_only_folder(const std::string& expected_error) {
    int failures = 0;
    const json added = result("add_group", {{"name", "新组"}});
    failures |= (added != json{{"name", "新组"}, {"ok", true}}) << 0;
    failures |= (app_->js_fns() != std::vector<std::string>{"updateUI", "renderGroupView"}) << 1;
    failures |= (last_group_view()[1].size() != 3u) << 2;  // the page shows the new group
    failures |= (!config().groups.contains("新组")) << 3;
    failures |= (result("delete_group") != json(nullptr)) << 4;  // deletes g1
    const std::vector<PendingError> expected = {{"保存配置失败", expected_error, "warning"},
                                                {"保存配置失败", expected_error, "warning"}};
    failures |= (take_pending_errors(**state_) != expected) << 5;
    return failures;
  }

  std::string alpha_, beta_, gamma_;
};

TEST_F(GroupCommandsTest, EachCommandSavesBeforeItShowsAndSendsItsUpdatesInOrder) {
  struct Case {
    std::string command;
    json args;
    json answer;
    std::vector<std::string> fns;
    bool saves;
  };
  const std::vector<std::string> everything = {"updateUI", "renderGroupView"};
  const std::vector<std::string> group_view = {"renderGroupView"};
  const Case cases[] = {
      {"switch_group", {{"name", "g2"}}, nullptr, everything, true},
      {"add_group", {{"name", "g3"}}, {{"name", "g3"}, {"ok", true}}, everything, true},
      {"delete_group", json::object(), nullptr, everything, true},
      {"add_dict_to_group", {{"dictId", gamma_}}, {{"ok", true}}, group_view, true},
      {"remove_dict_from_group", {{"dictId", alpha_}}, nullptr, group_view, true},
      {"exclude_dict", {{"dictId", beta_}}, nullptr, group_view, true},
      {"reload_excluded_dict", {{"dictId", beta_}}, nullptr, group_view, true},
      {"move_dict", {{"dictId", beta_}, {"action", "up"}}, nullptr, group_view, true},
      {"init_group_view", json::object(), nullptr, group_view, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    state_->wait_for_threads();
    SetUp();
    app_->clear();
    fs::remove(config_path());
    // Whether the file had been saved when each page call went out.
    std::vector<bool> saved_when_shown;
    app_->set_before_emit([&] { saved_when_shown.push_back(fs::exists(config_path())); });

    EXPECT_EQ(result(c.command, c.args), c.answer);
    app_->set_before_emit(nullptr);
    EXPECT_EQ(app_->js_fns(), c.fns);
    EXPECT_EQ(saved_when_shown, std::vector<bool>(c.fns.size(), c.saves));
    EXPECT_EQ(fs::exists(config_path()), c.saves);
    if (c.saves) expect_saved();
    // The page is shown the configuration as it now is.
    const AppConfig now = config();
    EXPECT_EQ(last_group_view()[2], now.current_group);
    EXPECT_EQ(last_group_view()[1].size(), now.groups.size());
    EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
  }
}

TEST_F(GroupCommandsTest, SwitchGroupTakesAnyNameAsSentAndLoadsTheNewGroupOnAThread) {
  EXPECT_EQ(result("switch_group", {{"name", "g2"}}), json(nullptr));
  EXPECT_EQ(app_->js_calls("updateUI").at(0).args[0]["current"], "g2");
  state_->wait_for_threads();
  EXPECT_EQ(saved_config()->current_group, "g2");
  {
    auto loaded = (*state_)->loaded_dicts.read();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->at(gamma_), (LoadedDict{gamma_, "gamma", 1}));
  }

  // A name that is no group becomes current as it stands; nothing is active, nothing loaded.
  app_->clear();
  EXPECT_EQ(result("switch_group", {{"name", " g1 "}}), json(nullptr));
  state_->wait_for_threads();
  EXPECT_EQ(saved_config()->current_group, " g1 ");
  const json view = last_group_view();
  EXPECT_EQ(view[2], " g1 ");
  for (const json& dict : view[0]) EXPECT_EQ(dict["status"], "none");
  EXPECT_EQ((*state_)->loaded_dicts.read()->size(), 1u);
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
}

TEST_F(GroupCommandsTest, SwitchGroupQueuesEachDictionaryItCannotLoad) {
  const std::string gone = dict_path("gone.mdx");
  const std::string broken = add_broken("broken.mdx");
  set_group("g3", {gone, alpha_, broken});
  EXPECT_EQ(result("switch_group", {{"name", "g3"}}), json(nullptr));
  state_->wait_for_threads();
  std::vector<PendingError> errors = take_pending_errors(**state_);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], (PendingError{"切换分组时词典加载失败", gone + "：文件不存在: " + gone, "warning"}));
  EXPECT_EQ(errors[1].title, "切换分组时词典加载失败");
  EXPECT_THAT(errors[1].message, testing::StartsWith(broken + "：打开词典失败 " + broken + ": "));
  EXPECT_EQ((*state_)->loaded_dicts.read()->count(alpha_), 1u);
  EXPECT_THAT(app_->js_fns(), ElementsAre("updateUI", "renderGroupView"));  // the thread sends nothing
}

TEST_F(GroupCommandsTest, AddGroupTrimsUnicodeWhiteSpaceAndRefusesEmptyOrTakenNames) {
  struct Case {
    std::string name;
    json answer;
  };
  const Case cases[] = {
      {" \t新组\u3000\n", {{"name", "新组"}, {"ok", true}}},
      {"\u3000 \u00a0", {{"error", "分组名称不能为空"}, {"ok", false}}},
      {"", {{"error", "分组名称不能为空"}, {"ok", false}}},
      {" g1\u3000", {{"error", "分组已存在：g1"}, {"ok", false}}},
      {"新组", {{"error", "分组已存在：新组"}, {"ok", false}}},
      {"G1", {{"name", "G1"}, {"ok", true}}},  // byte for byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_->clear();
    fs::remove(config_path());
    const AppConfig before = config();
    EXPECT_EQ(result("add_group", {{"name", c.name}}), c.answer);
    if (c.answer["ok"] == true) {
      EXPECT_EQ(config().groups.size(), before.groups.size() + 1);
      EXPECT_EQ((config().groups.end() - 1)->first, c.answer["name"]);  // appended at the end
      EXPECT_EQ(config().current_group, "g1");
      expect_saved();
    } else {
      EXPECT_EQ(config(), before);
      EXPECT_FALSE(fs::exists(config_path()));
      EXPECT_THAT(app_->js_calls(), IsEmpty());
    }
  }
  // The answer's members come out in key order.
  EXPECT_EQ(result("add_group", {{"name", ""}}).dump(), R"({"error":"分组名称不能为空","ok":false})");
}

TEST_F(GroupCommandsTest, DeleteGroupLeavesNoGroupCurrentAndRebuildsTheDefaultAfterTheLast) {
  EXPECT_EQ(result("delete_group"), json(nullptr));
  EXPECT_EQ(config().groups, (GroupMap{{"g2", {gamma_}}}));
  EXPECT_EQ(config().current_group, "");
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
  expect_saved();

  // No group is current: nothing is removed, and still saved and shown.
  app_->clear();
  fs::remove(config_path());
  EXPECT_EQ(result("delete_group"), json(nullptr));
  EXPECT_EQ(config().groups, (GroupMap{{"g2", {gamma_}}}));
  EXPECT_THAT(app_->js_fns(), ElementsAre("updateUI", "renderGroupView"));
  expect_saved();

  // The last group.
  result("switch_group", {{"name", "g2"}});
  app_->clear();
  EXPECT_EQ(result("delete_group"), json(nullptr));
  EXPECT_EQ(config().groups, (GroupMap{{"默认分组", {}}}));
  EXPECT_EQ(config().current_group, "默认分组");
  expect_saved();
  EXPECT_EQ(app_->js_calls("updateUI").at(0).args[0],
            (json{{"current", "默认分组"}, {"groups", {{{"name", "默认分组"}}}}}));
  state_->wait_for_threads();
  EXPECT_THAT(take_pending_errors(**state_),
              ElementsAre(PendingError{"分组已全部删除", "已自动重建「默认分组」，词典需要重新添加到分组中", "warning"}));
}

TEST_F(GroupCommandsTest, AddDictToGroup) {
  // Already in the group: the list stays, the id leaves the excluded list.
  (*state_)->config.lock()->excluded = {alpha_, gamma_, alpha_};
  EXPECT_EQ(result("add_dict_to_group", {{"dictId", alpha_}}), (json{{"ok", true}}));
  EXPECT_EQ(group("g1"), (Ids{alpha_, beta_}));
  EXPECT_EQ(config().excluded, (Ids{gamma_}));
  EXPECT_EQ((*state_)->loaded_dicts.read()->count(alpha_), 1u);
  expect_saved();

  // No group current: the first one becomes current and receives it; no updateUI.
  (*state_)->config.lock()->current_group = "";
  app_->clear();
  EXPECT_EQ(result("add_dict_to_group", {{"dictId", gamma_}}), (json{{"ok", true}}));
  EXPECT_EQ(config().current_group, "g1");
  EXPECT_EQ(group("g1"), (Ids{alpha_, beta_, gamma_}));
  EXPECT_THAT(app_->js_fns(), ElementsAre("renderGroupView"));
  EXPECT_EQ(last_group_view()[2], "g1");

  // A path that is not absolute yet is stored in its absolute form.
  const std::string relative = fs::relative(beta_, fs::current_path()).native();
  set_group("g2", {});
  (*state_)->config.lock()->current_group = "g2";
  EXPECT_EQ(result("add_dict_to_group", {{"dictId", relative}}), (json{{"ok", true}}));
  EXPECT_EQ(group("g2"), (Ids{os::absolute_path(relative)}));
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
}

TEST_F(GroupCommandsTest, AddDictToGroupThatCannotOpenChangesNothing) {
  const std::string gone = dict_path("gone.mdx");
  const std::string broken = add_broken("broken.mdx");
  (*state_)->config.lock()->excluded = {gone};
  const AppConfig before = config();
  for (const std::string& id : {gone, broken}) {
    SCOPED_TRACE(id);
    const json answer = result("add_dict_to_group", {{"dictId", id}});
    EXPECT_EQ(answer["ok"], false);
    const std::string error = answer["error"];
    if (id == gone) {
      EXPECT_EQ(error, "文件不存在: " + gone);
    } else {
      EXPECT_THAT(error, testing::StartsWith("打开词典失败 " + broken + ": "));
    }
    EXPECT_THAT(take_pending_errors(**state_),
                ElementsAre(PendingError{"添加词典到分组失败", id + "：" + error, "warning"}));
  }
  EXPECT_EQ(config(), before);
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_THAT(app_->js_calls(), IsEmpty());

  // No group at all.
  AppConfig empty = before;
  empty.groups = GroupMap{};
  empty.current_group = "";
  set_config(empty);
  EXPECT_EQ(result("add_dict_to_group", {{"dictId", alpha_}}), (json{{"error", "请先新建一个分组"}, {"ok", false}}));
  EXPECT_EQ(config(), empty);
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(GroupCommandsTest, RemoveExcludeAndReload) {
  set_group("g1", {alpha_, beta_, alpha_});
  set_group("g2", {gamma_, alpha_});
  EXPECT_EQ(result("remove_dict_from_group", {{"dictId", alpha_}}), json(nullptr));
  EXPECT_EQ(group("g1"), (Ids{beta_}));
  EXPECT_EQ(group("g2"), (Ids{gamma_, alpha_}));  // only the current group
  expect_saved();

  // Excluded from every group, listed once however often it is excluded.
  set_group("g1", {alpha_, beta_});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(result("exclude_dict", {{"dictId", alpha_}}), json(nullptr));
  EXPECT_EQ(group("g1"), (Ids{beta_}));
  EXPECT_EQ(group("g2"), (Ids{gamma_}));
  EXPECT_EQ(config().excluded, (Ids{alpha_}));
  expect_saved();
  EXPECT_EQ(last_group_view()[0][0], (json{{"id", alpha_}, {"name", "Alpha"}, {"status", "excluded"}}));

  // Restored: out of the excluded list, in no group.
  EXPECT_EQ(result("reload_excluded_dict", {{"dictId", alpha_}}), json(nullptr));
  EXPECT_THAT(config().excluded, IsEmpty());
  EXPECT_EQ(group("g1"), (Ids{beta_}));
  EXPECT_EQ(last_group_view()[0][0]["status"], "none");
  EXPECT_THAT(take_pending_errors(**state_), IsEmpty());

  // A missing file is still taken out of the excluded list, with the loading error alone.
  const std::string gone = dict_path("gone.mdx");
  (*state_)->config.lock()->excluded = {gone, beta_};
  EXPECT_EQ(result("reload_excluded_dict", {{"dictId", gone}}), json(nullptr));
  EXPECT_EQ(config().excluded, (Ids{beta_}));
  expect_saved();
  EXPECT_THAT(take_pending_errors(**state_),
              ElementsAre(PendingError{"恢复词典失败", "文件不存在: " + gone, "warning"}));
}

TEST_F(GroupCommandsTest, MoveDictMovesTheFirstOccurrenceWithinTheEnds) {
  const std::string a = alpha_, b = beta_, c = gamma_;
  struct Case {
    std::string id;
    std::string action;
    Ids after;
  };
  const Case cases[] = {
      {a, "up", {a, b, a, c}},       // already first
      {c, "down", {a, b, a, c}},     // already last
      {a, "down", {b, a, a, c}},     // the first occurrence moves
      {b, "up", {b, a, a, c}},
      {c, "top", {c, a, b, a}},
      {a, "bottom", {b, a, c, a}},
      {a, "UP", {a, b, a, c}},       // actions are compared byte for byte
      {a, "", {a, b, a, c}},
      {dict_path("x.mdx"), "top", {a, b, a, c}},  // not in the group
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id + " " + k.action);
    set_group("g1", {a, b, a, c});
    app_->clear();
    fs::remove(config_path());
    EXPECT_EQ(result("move_dict", {{"dictId", k.id}, {"action", k.action}}), json(nullptr));
    EXPECT_EQ(group("g1"), k.after);
    expect_saved();  // saved and shown in every case
    EXPECT_THAT(app_->js_fns(), ElementsAre("renderGroupView"));
  }
  // No current group: nothing moves, still saved and shown.
  (*state_)->config.lock()->current_group = "none";
  app_->clear();
  EXPECT_EQ(result("move_dict", {{"dictId", a}, {"action", "bottom"}}), json(nullptr));
  EXPECT_THAT(app_->js_fns(), ElementsAre("renderGroupView"));
}

TEST_F(GroupCommandsTest, AdvancedSearchDictsAreTheCurrentGroupsExistingOnes) {
  const std::string gone = dict_path("gone.mdx");
  const std::string folder = dict_path("folder.mdx");
  fs::create_directory(folder);
  const std::string unnamed = add_dict("unnamed.v1.mdx", {"u"});
  (*state_)->config.lock()->all_dicts.push_back({alpha_, "Alpha later"});
  set_group("g1", {alpha_, gone, folder, unnamed, beta_});
  EXPECT_EQ(result("get_advanced_search_dicts"), (json{{{"id", alpha_}, {"name", "Alpha later"}},
                                                       {{"id", folder}, {"name", "folder"}},
                                                       {{"id", unnamed}, {"name", "unnamed.v1"}},
                                                       {{"id", beta_}, {"name", "Beta"}}}));
  (*state_)->config.lock()->current_group = "none";
  EXPECT_EQ(result("get_advanced_search_dicts"), json::array());
  EXPECT_THAT(app_->js_calls(), IsEmpty());
}

// Root ignores file modes, so a save into a read-only folder is tried as an ordinary user, in a
// child process.
TEST_F(GroupCommandsTest, AFailedSaveKeepsTheOldFileWholeAndThePageShowsTheChange) {
  result("switch_group", {{"name", "g1"}});  // writes the file
  state_->wait_for_threads();
  const os::OsResult<std::string> old_text = os::read_file(config_path());
  ASSERT_EQ(os::errno_of(old_text), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(program_dir().c_str(), 0555), 0);
  app_->clear();
  const std::string expected_error = "写入 " + config_path().string() + " 失败：Permission denied";

  EXPECT_EXIT(
      {
        become_ordinary_user();
        _exit(save_into_read_only_folder(expected_error));
      },
      testing::ExitedWithCode(0), "");

  chmod(program_dir().c_str(), 0755);
  const os::OsResult<std::string> text = os::read_file(config_path());
  ASSERT_EQ(os::errno_of(text), 0);
  EXPECT_EQ(*text, *old_text);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(program_dir())) names.insert(entry.path().filename().string());
  EXPECT_THAT(names, testing::IsSubsetOf({std::string(kConfigFileName), std::string(kLogFileName)}));
}

}  // namespace
}  // namespace quillory
