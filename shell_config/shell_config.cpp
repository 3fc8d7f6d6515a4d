#include "shell_config/shell_config.h"

#include <algorithm>
#include <charconv>

namespace quillory {
namespace {

constexpr char kVersion[] = "1.0.0";

// The shell's own command set, by permission set. Commands are named "module|command".
struct PermissionSet {
  std::string_view name;
  std::vector<std::string_view> commands;
};

const std::vector<PermissionSet>& permission_sets() {
  static const std::vector<PermissionSet> sets = {
      {"event:default", {"event|emit", "event|emit_to", "event|listen", "event|unlisten"}},
      {"dialog:default", {"dialog|message", "dialog|open", "dialog|save"}},
  };
  return sets;
}

std::optional<uint64_t> parse_number(std::string_view text) {
  // No sign, no leading zero (except "0" itself).
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.';
  });
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_text(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_text(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<uint64_t> number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

const WindowSettings* ShellConfig::window(std::string_view label) const {
  for (const WindowSettings& settings : windows) {
    if (settings.label == label) return &settings;
  }
  return nullptr;
}

void ShellPermissions::grant(std::string_view window_label, std::string_view command) {
  std::pair<std::string, std::string> grant{std::string(window_label), std::string(command)};
  const auto it = std::lower_bound(grants_.begin(), grants_.end(), grant);
  if (it == grants_.end() || *it != grant) grants_.insert(it, std::move(grant));
}

bool ShellPermissions::allows(std::string_view window_label, std::string_view command) const {
  const std::pair<std::string, std::string> grant{std::string(window_label), std::string(command)};
  return std::binary_search(grants_.begin(), grants_.end(), grant);
}

std::optional<std::vector<std::string>> permission_set_commands(std::string_view set) {
  for (const PermissionSet& known : permission_sets()) {
    if (known.name == set) return std::vector<std::string>(known.commands.begin(), known.commands.end());
  }
  return std::nullopt;
}

ShellPermissions resolve_permissions(const ShellConfig& config) {
  ShellPermissions permissions;
  for (const Capability& capability : config.capabilities) {
    for (const std::string& set : capability.permissions) {
      const std::optional<std::vector<std::string>> commands = permission_set_commands(set);
      if (!commands) continue;
      for (const std::string& window : capability.windows) {
        for (const std::string& command : *commands) permissions.grant(window, command);
      }
    }
  }
  return permissions;
}

ShellConfig quillory_shell_config() {
  WindowSettings main;
  main.label = kShellWindowLabel;
  main.page = "index.html";
  main.title = "Quillory";
  main.width = 1280;
  main.height = 820;
  main.min_width = 960;
  main.min_height = 620;
  main.center = true;
  main.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disk-cache-size=33554432 "
      "--enable-low-end-device-mode";

  ShellConfig config;
  config.product_name = "Quillory";
  config.version = kVersion;
  config.identifier = "com.quillory.desktop";
  config.windows = {main};
  config.capabilities = {
      Capability{"default", {kShellWindowLabel}, true, {"event:default", "dialog:default"}}};
  config.frontend_dist = "../pages";
  config.bundle_icon = "icons/icon.png";
  return config;
}

PackageInfo quillory_package_info() {
  PackageInfo package;
  package.name = "Quillory";
  package.version = SemanticVersion::parse(kVersion).value_or(SemanticVersion{});
  package.description = "Quillory - MDict 词典阅读器（Linux 桌面版）";
  package.package_name = "quillory";
  return package;
}

ShellContext build_shell_context(PageAssetTable assets) {
  ShellContext context;
  context.config = quillory_shell_config();
  context.package = quillory_package_info();
  context.assets = std::make_shared<const PageAssetTable>(std::move(assets));
  context.permissions = resolve_permissions(context.config);
  return context;
}

}  // namespace quillory
