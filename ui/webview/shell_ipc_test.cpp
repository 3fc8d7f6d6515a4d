#include "ui/webview/shell_ipc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "tests/support/recording_app_handle.h"
#include "ui/webview/dialog_service.h"
#include "ui/webview/uri_schemes.h"

namespace quillory::shell {
namespace {

class ShellIpcTest : public testing::Test {
 protected:
  ShellIpcTest()
      : context_(build_shell_context(embedded_page_assets())),
        dialogs_(nullptr, "Quillory"),
        ipc_("main", context_.permissions, [this](std::string_view name, const nlohmann::json& args,
                                                  const std::shared_ptr<AppHandle>& app, LaterCommandAnswer later) {
          return command(name, args, app, std::move(later));
        }, [this] { return handle_; }, dialogs_) {}

  std::optional<TextResult<nlohmann::json>> command(std::string_view name, const nlohmann::json& args,
                                                    const std::shared_ptr<AppHandle>& app, LaterCommandAnswer later) {
    calls_.emplace_back(name);
    EXPECT_EQ(app, handle_);
    if (name == "echo") return TextResult<nlohmann::json>(args);
    if (name == "fails") return TextResult<nlohmann::json>(Err(std::string("missing key dictId")));
    if (name == "echo_later" || name == "fails_later") {
      // Answered from a thread of its own once its work is done.
      std::thread([later = std::move(later), args, fails = name == "fails_later"] {
        later(fails ? TextResult<nlohmann::json>(Err(std::string("no such file")))
                    : TextResult<nlohmann::json>(args));
      }).detach();
      return TextResult<nlohmann::json>(nlohmann::json(nlohmann::json::value_t::discarded));
    }
    return std::nullopt;
  }

  ShellIpc::Answer send(const nlohmann::json& message) {
    return ipc_.handle_message(message.dump(), [](ShellIpc::Answer) { ADD_FAILURE() << "no later reply expected"; });
  }
  nlohmann::json call(std::string cmd, nlohmann::json args, std::string doc = "d1") {
    return {{"token", ipc_.token()}, {"doc", std::move(doc)}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
  }

  ShellContext context_;
  DialogService dialogs_;
  std::shared_ptr<AppHandle> handle_ = std::make_shared<RecordingAppHandle>();
  std::vector<std::string> calls_;
  ShellIpc ipc_;
};

TEST_F(ShellIpcTest, ACommandAnsweringLaterRepliesOnTheMainThreadWhenItsWorkIsDone) {
  struct Case {
    const char* command;
    bool ok;
    std::string text;
  };
  const Case cases[] = {{"echo_later", true, "{\"x\":1}"}, {"fails_later", false, "no such file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::optional<ShellIpc::Answer> replied;
    const std::thread::id main_thread = std::this_thread::get_id();
    const ShellIpc::Answer now = ipc_.handle_message(call(c.command, {{"x", 1}}).dump(), [&](ShellIpc::Answer later) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      replied = later;
    });
    EXPECT_TRUE(now.deferred);
    for (int i = 0; i < 2000 && !replied; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(replied.has_value());
    EXPECT_EQ(replied->ok, c.ok);
    EXPECT_EQ(replied->text, c.text);
  }
}

TEST_F(ShellIpcTest, TokensAreRandomPerRun) {
  const std::string a = make_channel_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, make_channel_token());
}

TEST_F(ShellIpcTest, RefusesEveryMessageWithoutTheToken) {
  nlohmann::json forged = call("echo", {{"x", 1}});
  const nlohmann::json cases[] = {
      [&] { nlohmann::json m = forged; m.erase("token"); return m; }(),
      [&] { nlohmann::json m = forged; m["token"] = ipc_.token().substr(1); return m; }(),
      [&] { nlohmann::json m = forged; m["token"] = 12; return m; }(),
      [&] { nlohmann::json m = forged; m["token"] = ""; return m; }(),
  };
  for (const nlohmann::json& message : cases) {
    SCOPED_TRACE(message.dump());
    const ShellIpc::Answer answer = send(message);
    EXPECT_FALSE(answer.ok);
  }
  EXPECT_FALSE(ipc_.handle_message("not json", nullptr).ok);
  EXPECT_FALSE(ipc_.handle_message("[1]", nullptr).ok);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ShellIpcTest, AFrameAskingInALoopIsReportedOnlyAtFirst) {
  const nlohmann::json forged = {{"token", "guess"}, {"cmd", "echo"}, {"args", nlohmann::json::object()}};
  testing::internal::CaptureStderr();
  for (int i = 0; i < kReportedRefusals + 50; ++i) EXPECT_FALSE(send(forged).ok);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), kReportedRefusals) << reported;
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ShellIpcTest, PassesProgramCommandsThroughUnchecked) {
  ShellIpc::Answer answer = send(call("echo", {{"dictId", "/a.mdx"}}));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(nlohmann::json::parse(answer.text), (nlohmann::json{{"dictId", "/a.mdx"}}));

  answer = send(call("fails", nlohmann::json::object()));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "missing key dictId");

  answer = send(call("no_such_command", nlohmann::json::object()));
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("no_such_command"), std::string::npos);

  // A call without arguments reaches the command with an empty object.
  nlohmann::json bare = call("echo", nullptr);
  bare.erase("args");
  answer = send(bare);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "{}");
  EXPECT_EQ(calls_, (std::vector<std::string>{"echo", "fails", "no_such_command", "echo"}));
}

TEST_F(ShellIpcTest, ChecksTheShellsOwnCommandsAgainstThePermissions) {
  for (const char* command : {"shell:fs|read_file", "shell:window|close", "shell:event|Listen", "shell:"}) {
    SCOPED_TRACE(command);
    const ShellIpc::Answer answer = send(call(command, nlohmann::json::object()));
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("not allowed"), std::string::npos) << answer.text;
  }
  // Granted but not part of this shell's command set.
  EXPECT_NE(send(call("shell:dialog|save", nlohmann::json::object())).text.find("unknown shell command"),
            std::string::npos);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ShellIpcTest, ListenAndUnlistenAnswerAfterOneExchange) {
  ShellIpc::Answer answer = send(call("shell:event|listen", {{"event", "js_call"}, {"handler", 7}}));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "7");
  EXPECT_FALSE(send(call("shell:event|listen", {{"event", "js_call"}})).ok);
  EXPECT_TRUE(send(call("shell:event|unlisten", {{"id", 7}})).ok);
  EXPECT_FALSE(send(call("shell:event|unlisten", {{"id", "7"}})).ok);
  EXPECT_TRUE(send(call("shell:event|emit", {{"event", "x"}, {"payload", {1, 2}}})).ok);
  EXPECT_FALSE(send(call("shell:event|emit", {{"payload", 1}})).ok);
}

// WebKit only reads the arguments of the delivery call: they must be the shell's own, let go of
// with the holder, or each event's payload stays in memory for the rest of the run.
TEST(EventCallArgumentsTest, AreTheShellsOwnAndCarryTheThreeTexts) {
  const std::string payload = R"({"fn":"updateResults","args":[[{"key":"a\"b"}]]})";
  const OwnedVariant arguments = event_call_arguments(R"("js_call")", "[3]", payload);
  ASSERT_NE(arguments, nullptr);
  EXPECT_FALSE(g_variant_is_floating(arguments.get()));
  const std::pair<const char*, std::string> members[] = {
      {"event", R"("js_call")"}, {"listeners", "[3]"}, {"payload", payload}};
  for (const auto& [key, text] : members) {
    SCOPED_TRACE(key);
    const char* found = nullptr;
    ASSERT_TRUE(g_variant_lookup(arguments.get(), key, "&s", &found));
    EXPECT_EQ(found, text);
  }
}

TEST(PageSchemeTest, ServesThePageFilesWithTheirTypesAnd404sTheRest) {
  const PageAssetTable& assets = embedded_page_assets();
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/deskhost-bridge.js", 200, "application/javascript; charset=utf-8"},
      {"/entry.css", 200, "text/css; charset=utf-8"},
      {"/missing.html", 404, "text/plain; charset=utf-8"},
      {"/", 404, "text/plain; charset=utf-8"},
      {"/INDEX.HTML", 404, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SchemeResponse response = page_file_response(assets, c.path);
    EXPECT_EQ(response.status, c.status);
    ASSERT_EQ(response.headers.size(), 1u);  // no policy header is added
    EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.type}));
    if (c.status == 200) {
      EXPECT_EQ(response.body, assets.read(c.path));
    }
  }
}

TEST(DialogServiceTest, FiltersExtensionsWithoutRegardToCase) {
  EXPECT_EQ(case_insensitive_extension_pattern("mdx"), "*.[mM][dD][xX]");
  EXPECT_EQ(case_insensitive_extension_pattern("7z"), "*.7[zZ]");
  EXPECT_EQ(case_insensitive_extension_pattern("a*"), "*.[aA][*]");
}

}  // namespace
}  // namespace quillory::shell
