#include "shell_config/shell_config.h"

#include <gtest/gtest.h>

#include "shell_config/webview_arguments.h"

namespace quillory {
namespace {

TEST(ShellConfigTest, TheMainWindowHasItsSettings) {
  const ShellConfig config = quillory_shell_config();
  EXPECT_EQ(config.product_name, "Quillory");
  EXPECT_EQ(config.identifier, "com.quillory.desktop");
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings* main = config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(config.window("Main"), nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Quillory");
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 820);
  EXPECT_EQ(main->min_width, 960);
  EXPECT_EQ(main->min_height, 620);
  EXPECT_FALSE(main->max_width || main->max_height || main->x || main->y);
  EXPECT_TRUE(main->center && main->resizable && main->maximizable && main->minimizable && main->closable);
  EXPECT_FALSE(main->fullscreen || main->maximized || main->always_on_top || main->zoom_hotkeys ||
               main->incognito || main->https_scheme);
  EXPECT_EQ(main->additional_browser_args.size(), 118u);
  EXPECT_FALSE(config.page_scheme_content_security_policy.has_value());
  EXPECT_TRUE(config.with_global_page_api);
  EXPECT_FALSE(config.asset_protocol);
}

TEST(ShellConfigTest, PackageIdentityAndVersion) {
  const PackageInfo package = quillory_package_info();
  EXPECT_EQ(package.name, "Quillory");
  EXPECT_EQ(package.package_name, "quillory");
  EXPECT_EQ(package.version.to_string(), "1.0.0");
  // The shell's version text is the package's, and parses.
  EXPECT_EQ(SemanticVersion::parse(quillory_shell_config().version), std::optional(package.version));
  EXPECT_TRUE(package.authors.empty());
  EXPECT_TRUE(package.description.starts_with("Quillory - MDict 词典阅读器（"));
}

TEST(ShellConfigTest, ParsesSemanticVersions) {
  struct Case {
    const char* text;
    std::optional<std::string> back;  // the parsed version written out again
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0"},           {"0.12.345", "0.12.345"},     {"2.0.0-rc.1+b7", "2.0.0-rc.1+b7"},
      {"1.0", std::nullopt},        {"1.0.0.0", std::nullopt},    {"01.0.0", std::nullopt},
      {"1.0.0-", std::nullopt},     {"1.-1.0", std::nullopt},     {"", std::nullopt},
      {"1.0.0-a b", std::nullopt},  {"v1.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<SemanticVersion> version = SemanticVersion::parse(c.text);
    ASSERT_EQ(version.has_value(), c.back.has_value());
    if (version) {
      EXPECT_EQ(version->to_string(), *c.back);
    }
  }
}

TEST(ShellConfigTest, TheDefaultCapabilityGrantsItsSetsToTheMainWindowOnly) {
  const ShellContext context = build_shell_context(PageAssetTable());
  const ShellPermissions& permissions = context.permissions;
  for (const char* command : {"event|listen", "event|unlisten", "event|emit", "event|emit_to",
                              "dialog|message", "dialog|open", "dialog|save"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(permissions.allows("main", command));
    EXPECT_FALSE(permissions.allows("other", command));
  }
  EXPECT_EQ(permissions.size(), 7u);
  for (const char* command : {"fs|read_file", "event|Listen", "event", "dialog|ask", "", "search"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(permissions.allows("main", command));
  }
}

TEST(ShellConfigTest, UnknownPermissionSetsGrantNothing) {
  ShellConfig config;
  config.capabilities = {Capability{"x", {"main"}, true, {"fs:default", "event:default"}}};
  const ShellPermissions permissions = resolve_permissions(config);
  EXPECT_EQ(permissions.size(), 4u);
  EXPECT_FALSE(permission_set_commands("fs:default").has_value());
}

TEST(ShellConfigTest, BuildsTheContextAroundTheGivenTable) {
  const ShellContext context = build_shell_context(embedded_page_assets());
  ASSERT_NE(context.assets, nullptr);
  EXPECT_NE(context.assets->find("/index.html"), nullptr);
  EXPECT_EQ(context.config.windows.front().label, "main");
}

TEST(WebviewArgumentsTest, MapsTheWindowsSwitchesItHasCounterpartsFor) {
  const WebviewOptions options =
      map_webview_arguments(quillory_shell_config().windows.front().additional_browser_args);
  EXPECT_EQ(options.disk_cache_limit, 33554432u);
  EXPECT_TRUE(options.low_end_device);
  EXPECT_EQ(options.unmapped,
            std::vector<std::string>{"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"});
}

TEST(WebviewArgumentsTest, KeepsWhatItCannotReadAsUnmapped) {
  const WebviewOptions options = map_webview_arguments("  --disk-cache-size=12k --x  --disk-cache-size= ");
  EXPECT_FALSE(options.disk_cache_limit.has_value());
  EXPECT_FALSE(options.low_end_device);
  EXPECT_EQ(options.unmapped, (std::vector<std::string>{"--disk-cache-size=12k", "--x", "--disk-cache-size="}));
  EXPECT_TRUE(map_webview_arguments("").unmapped.empty());
}

}  // namespace
}  // namespace quillory
