#include "app/commands/command_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/lookup/global_lookup.h"
#include "shell_config/page_asset_table.h"
#include "tests/support/command_fixture.h"

namespace quillory {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAreArray;

const char* const kCommandNames[] = {
    "get_protocol_base",  "open_devtools",      "get_global_hotkey_enabled", "set_global_hotkey_enabled",
    "open_file",          "open_folder",        "get_pending_errors",        "switch_group",
    "search",             "show_entry",         "init_group_view",           "add_group",
    "delete_group",       "add_dict_to_group",  "remove_dict_from_group",    "exclude_dict",
    "reload_excluded_dict", "move_dict",        "get_dict_info",             "get_advanced_search_dicts",
    "advanced_search",    "cancel_advanced_search",
};

class DispatcherTest : public CommandFixture {
 protected:
  void SetUp() override {
    AppConfig config;
    config.groups.insert_or_assign("g", {});
    config.current_group = "g";
    make_state(config);
  }

  // Nothing of a rejected or unhandled call may show: no page call, no save, no error, the
  // counters and the configuration as they were.
  void expect_untouched(const AppConfig& before) {
    EXPECT_THAT(app_->js_calls(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_THAT(take_pending_errors(**state_), IsEmpty());
    EXPECT_EQ((*state_)->search_generation.load(), 0u);
    EXPECT_EQ((*state_)->advanced_generation.load(), 0u);
    EXPECT_EQ(config(), before);
  }
};

TEST_F(DispatcherTest, HandlesExactlyTheTwentyTwoNames) {
  for (const char* name : kCommandNames) {
    EXPECT_TRUE(dispatch_command(state_->shared(), app_, name, json::object()).has_value()) << name;
  }
  // The unhandled names, on a fresh state.
  state_->wait_for_threads();
  SetUp();
  app_->clear();
  std::filesystem::remove(config_path());
  const AppConfig before = config();
  for (const char* name : {"Search", "search ", " search", "SEARCH", "searc", "searchx", "show_entries",
                           "get_global_hotkey_enable", "get_global_hotkey_enabled\n", "", "js_call",
                           "open_file "}) {
    EXPECT_FALSE(dispatch_command(state_->shared(), app_, name, json::object()).has_value()) << name;
  }
  EXPECT_FALSE(dispatch_command(state_->shared(), app_, std::string_view("search\0", 7), json::object())
                   .has_value());
  expect_untouched(before);
}

// The bridge script's ARG_NAMES, as the program serves it: each command's argument names, in
// the order the page passes their values.
std::map<std::string, std::vector<std::string>> bridge_argument_names() {
  const std::optional<std::string> bridge = embedded_page_assets().read("/deskhost-bridge.js");
  if (!bridge) return {};
  std::smatch table;
  if (!std::regex_search(*bridge, table, std::regex(R"(var ARG_NAMES = \{([^}]*)\};)"))) return {};
  std::map<std::string, std::vector<std::string>> names;
  const std::string rows = table[1];
  const std::regex row(R"((\w+): \[([^\]]*)\])");
  const std::regex quoted(R"('([^']*)')");
  for (std::sregex_iterator r(rows.begin(), rows.end(), row), end; r != end; ++r) {
    std::vector<std::string>& args = names[(*r)[1]];
    const std::string list = (*r)[2];
    for (std::sregex_iterator q(list.begin(), list.end(), quoted); q != end; ++q) args.push_back((*q)[1]);
  }
  return names;
}

// "dict_id" -> "dictId": the second key the bridge sends each argument under.
std::string lower_camel(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' && i + 1 < name.size()) out += static_cast<char>(std::toupper(name[++i]));
    else out += name[i];
  }
  return out;
}

TEST_F(DispatcherTest, TakesEveryCommandWithTheArgumentsTheBridgeNames) {
  const std::map<std::string, std::vector<std::string>> bridge = bridge_argument_names();
  std::vector<std::string> commands;
  for (const auto& [command, names] : bridge) commands.push_back(command);
  EXPECT_THAT(commands, UnorderedElementsAreArray(kCommandNames));

  // A value of its type for every argument name the bridge uses.
  const std::map<std::string, json> values = {
      {"enabled", true},    {"name", "g"},          {"dict_id", "/nowhere/a.mdx"}, {"index", 0},
      {"keyword", "a"},     {"use_variants", false}, {"action", "up"},             {"pattern", "a"},
      {"scope", "headword"}, {"dict_ids", json::array()},
  };
  for (const auto& [command, names] : bridge) {
    SCOPED_TRACE(command);
    json args = json::object();
    for (const std::string& name : names) {
      ASSERT_EQ(values.count(name), 1u) << "no value for the argument " << name;
      args[name] = values.at(name);
      args[lower_camel(name)] = values.at(name);
    }
    std::optional<CommandAnswer> answer = dispatch_command(state_->shared(), app_, command, args);
    ASSERT_TRUE(answer.has_value());
    if (!answer->has_value()) {
      EXPECT_THAT(answer->error(), Not(HasSubstr("invalid args"))) << args.dump();
    }
    state_->wait_for_threads();
  }
}

TEST_F(DispatcherTest, RejectsTheFirstMissingOrIllTypedArgumentAndRunsNothing) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::string not_index = "expected a non-negative integer below 2^64";
  const Case cases[] = {
      {"show_entry", {{"index", -1}}, "`index` for command `show_entry`: invalid type: integer `-1`, " + not_index},
      {"show_entry", {{"index", 1.5}}, "`index` for command `show_entry`: invalid type: floating point `1.5`, " + not_index},
      {"show_entry", {{"index", 1.0}}, "`index` for command `show_entry`: invalid type: floating point `1.0`, " + not_index},
      {"show_entry", json::parse(R"({"index": 18446744073709551616})"),
       "`index` for command `show_entry`: invalid type: floating point `1.8446744073709552e+19`, " + not_index},
      {"show_entry", {{"index", "0"}}, "`index` for command `show_entry`: invalid type: string \"0\", " + not_index},
      {"show_entry", {{"index", nullptr}}, "`index` for command `show_entry`: invalid type: null, " + not_index},
      {"show_entry", {{"Index", 0}}, "`index` for command `show_entry`: missing required key `index`"},
      {"search", {{"keyword", "a"}}, "`useVariants` for command `search`: missing required key `useVariants`"},
      {"search", {{"keyword", "a"}, {"use_variants", true}},
       "`useVariants` for command `search`: missing required key `useVariants`"},
      {"search", {{"keyword", "a"}, {"useVariants", "true"}},
       "`useVariants` for command `search`: invalid type: string \"true\", expected a boolean"},
      {"search", {{"keyword", 1}, {"useVariants", false}},
       "`keyword` for command `search`: invalid type: integer `1`, expected a string"},
      {"search", json::array({"a", false}), "`keyword` for command `search`: the arguments are not a JSON object"},
      {"search", "a", "`keyword` for command `search`: the arguments are not a JSON object"},
      {"advanced_search", json::object(), "`pattern` for command `advanced_search`: missing required key `pattern`"},
      {"advanced_search", {{"pattern", "x"}, {"scope", "entry"}, {"useVariants", false}, {"dictIds", {"a", 1}}},
       "`dictIds` for command `advanced_search`: invalid type: integer `1`, expected a string"},
      {"advanced_search", {{"pattern", "x"}, {"scope", "entry"}, {"useVariants", false}, {"dictIds", "a"}},
       "`dictIds` for command `advanced_search`: invalid type: string \"a\", expected a sequence of strings"},
      {"add_dict_to_group", {{"dict_id", "/x.mdx"}}, "`dictId` for command `add_dict_to_group`: missing required key `dictId`"},
      {"move_dict", {{"dictId", "/x.mdx"}, {"action", json::object()}},
       "`action` for command `move_dict`: invalid type: map, expected a string"},
      {"add_group", {{"name", json::array()}}, "`name` for command `add_group`: invalid type: sequence, expected a string"},
      {"switch_group", json::object(), "`name` for command `switch_group`: missing required key `name`"},
      {"set_global_hotkey_enabled", {{"enabled", 0}},
       "`enabled` for command `set_global_hotkey_enabled`: invalid type: integer `0`, expected a boolean"},
  };
  const AppConfig before = config();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    CommandAnswer answer = call(c.command, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "invalid args " + c.error);
  }
  state_->wait_for_threads();
  EXPECT_TRUE(hotkey_enabled().load());
  expect_untouched(before);
}

TEST_F(DispatcherTest, ReadsOnlyTheCamelCaseKeysAndAcceptsEveryIndexBelowTwoToTheSixtyFour) {
  const std::string real = add_dict("real.mdx", {"x"});
  // Both spellings: dictId is the one read.
  EXPECT_EQ(result("add_dict_to_group", {{"dict_id", "/nowhere.mdx"}, {"dictId", real}}), (json{{"ok", true}}));
  EXPECT_EQ(config().groups.find("g")->front(), real);

  app_->clear();
  for (const json& index : {json(0), json(uint64_t{18446744073709551615u}), json(int64_t{7})}) {
    EXPECT_EQ(result("show_entry", {{"index", index}, {"extra", "ignored"}}), json(nullptr)) << index;
  }
  EXPECT_THAT(app_->js_calls(), IsEmpty());  // past the end of an empty list: nothing sent
}

TEST_F(DispatcherTest, ShowEntrySendsTheResultsEntriesAndNothingPastTheEnd) {
  *(*state_)->results.lock() = {SearchResult{"ab", {{"/d/x.mdx", "x", 3}}}};
  EXPECT_EQ(result("show_entry", {{"index", 0}}), json(nullptr));
  std::vector<RecordingAppHandle::JsCallRecord> shown = app_->js_calls("setContent");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].args[0][0]["url"], "mdx://5b26967e5d24208209662cd0320a7c9e/entry/%2Fd%2Fx%2Emdx?ifid=dict-iframe-0&idx=3&k=ab");
  app_->clear();
  EXPECT_EQ(result("show_entry", {{"index", 1}}), json(nullptr));
  EXPECT_THAT(app_->js_calls(), IsEmpty());
}

TEST_F(DispatcherTest, ImportAndAdvancedSearchAreHandedOnAndAnswered) {
  EXPECT_EQ(result("open_file"), json(nullptr));
  EXPECT_EQ(result("open_folder"), json(nullptr));
  const json answer = result("advanced_search", {{"pattern", "a.c"},
                                                 {"scope", "entry"},
                                                 {"useVariants", false},
                                                 {"dictIds", json::array()}});
  EXPECT_TRUE(answer.is_object());
  EXPECT_TRUE(answer.contains("ok"));
}

TEST_F(DispatcherTest, CommandsThatNeedNeitherPageNorStateAnswerWithout) {
  const std::shared_ptr<AppHandle> no_app;
  const std::shared_ptr<AppState> no_state;
  auto answer = [&](std::string_view name, const json& args) {
    std::optional<CommandAnswer> a = dispatch_command(no_state, no_app, name, args);
    EXPECT_TRUE(a.has_value() && a->has_value()) << name;
    return a && a->has_value() ? **a : json("rejected");
  };
  EXPECT_EQ(answer("get_protocol_base", json::object()), "mdx://localhost");
  EXPECT_EQ(answer("get_global_hotkey_enabled", nullptr), true);
  EXPECT_EQ(answer("set_global_hotkey_enabled", {{"enabled", false}}), false);
  EXPECT_FALSE(hotkey_enabled().load());
  EXPECT_EQ(answer("get_global_hotkey_enabled", json::object()), false);
  EXPECT_EQ(answer("set_global_hotkey_enabled", {{"enabled", true}}), true);
  EXPECT_TRUE(hotkey_enabled().load());

  // get_advanced_search_dicts needs the state only.
  std::optional<CommandAnswer> dicts = dispatch_command(state_->shared(), no_app, "get_advanced_search_dicts",
                                                        json::object());
  ASSERT_TRUE(dicts && dicts->has_value());
  EXPECT_EQ(**dicts, json::array());

  // A command that needs the state is refused without it.
  std::optional<CommandAnswer> refused = dispatch_command(no_state, app_, "delete_group", json::object());
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value());
}

TEST_F(DispatcherTest, OpenDevtoolsOpensTheMainWindowsOnly) {
  EXPECT_EQ(result("open_devtools"), true);
  EXPECT_EQ(app_->devtools_opened(), 1);
  app_->set_has_main_window(false);
  EXPECT_EQ(result("open_devtools"), false);
  EXPECT_EQ(app_->devtools_opened(), 1);
}

TEST_F(DispatcherTest, SearchRaisesBothGenerationsClearsTheQueryAndSearchesTheKeywordAsSent) {
  const std::string d = add_dict("words.mdx", {"ab c", "abd", "ab"});
  state_->wait_for_threads();
  (*state_)->config.lock()->groups.insert_or_assign("g", {d});
  (*state_)->search_generation = 5;
  (*state_)->advanced_generation = 7;
  *(*state_)->last_advanced_query.lock() = AdvancedQuery{"x", "fulltext"};

  EXPECT_EQ(result("search", {{"keyword", "ab "}, {"useVariants", false}}), json(nullptr));
  EXPECT_EQ((*state_)->search_generation.load(), 6u);
  EXPECT_EQ((*state_)->advanced_generation.load(), 8u);
  EXPECT_FALSE(*(*state_)->last_advanced_query.lock());
  state_->wait_for_threads();

  // Not trimmed: "ab " finds "ab c" only.
  std::vector<RecordingAppHandle::JsCallRecord> sent = app_->js_calls("updateResults");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].args[0].size(), 1u);
  EXPECT_EQ(sent[0].args[0][0]["key"], "ab c");
}

// A search of the old group that is still running when the user switches groups and searches
// again must not publish. The old search is held inside its run (it has scanned its group and is
// about to queue its failed dictionary) by holding the pending-error queue; the test learns that
// it has reached its group's dictionaries from the file system, not from timing.
TEST_F(DispatcherTest, SwitchingGroupsDuringASearchPublishesOnlyTheNewSearch) {
  const std::string old_dict = add_dict("old.mdx", {"apple", "apricot"});
  const std::string new_dict = add_dict("new.mdx", {"apex"});
  const std::string gone = dict_path("gone.mdx");
  state_->wait_for_threads();
  {
    auto config = (*state_)->config.lock();
    config->groups = GroupMap{{"old", {gone, old_dict}}, {"new", {new_dict}}};
    config->current_group = "old";
  }

  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, old_dict.c_str(), IN_OPEN), 0);
  {
    auto held = (*state_)->pending_errors.lock();
    EXPECT_EQ(result("search", {{"keyword", "ap"}, {"useVariants", false}}), json(nullptr));
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    ASSERT_GT(read(watch, event, sizeof event), 0);  // the old search has opened its dictionary

    EXPECT_EQ(result("switch_group", {{"name", "new"}}), json(nullptr));
    EXPECT_EQ(result("search", {{"keyword", "ap"}, {"useVariants", false}}), json(nullptr));
    app_->wait_for_js_calls("updateResults", 1);
  }
  close(watch);
  state_->wait_for_threads();

  std::vector<RecordingAppHandle::JsCallRecord> sent = app_->js_calls("updateResults");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].args[0].size(), 1u);
  EXPECT_EQ(sent[0].args[0][0]["key"], "apex");
  ASSERT_EQ((*state_)->results.lock()->size(), 1u);
  EXPECT_EQ((*state_)->results.lock()->front().key, "apex");
  // The overtaken search still reports the dictionary it could not search.
  std::vector<PendingError> errors = take_pending_errors(**state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "部分词典搜索失败");
}

}  // namespace
}  // namespace quillory
