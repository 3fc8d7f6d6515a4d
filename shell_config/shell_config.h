// The shell's fixed configuration: the package identity, the one window "main" with its
// webview arguments, the capability that grants the pages the shell's own commands, and the
// page files. build_shell_context turns these constants into the ShellContext the shell is
// built from; nothing of it is read at run time and nothing changes it afterwards.
//
// Thread safety: build_shell_context is re-entrant (the program calls it once, on the
// context thread); a built ShellContext is read only and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_config/page_asset_table.h"

namespace quillory {

inline constexpr char kShellWindowLabel[] = "main";
// The scheme and origin of the page files; the mdx scheme is another origin.
inline constexpr char kPageScheme[] = "quillory";
inline constexpr char kPageOrigin[] = "quillory://localhost";

// major.minor.patch with optional "-pre" and "+build" parts.
struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  static std::optional<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// Sizes are logical pixels.
struct WindowSettings {
  std::string label;
  bool create = true;  // created at start-up
  std::string page;    // path in the page asset table, without the leading slash
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, shadow = true, focus = true, focusable = true;
  bool drag_drop = true;  // the shell, not the page, receives files dropped on the window
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
  bool always_on_bottom = false, skip_taskbar = false, content_protected = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool https_scheme = false;
  // Extra switches of the webview engine, as the Windows webview takes them; the shell maps
  // what it can (webview_arguments.h).
  std::string additional_browser_args;
};

// Grants a window's locally served pages the shell commands of the named permission sets.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = true;  // only pages the shell serves itself, never a remote page
  std::vector<std::string> permissions;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::vector<Capability> capabilities;
  // The policy the shell would add to its own page scheme's answers; none: it adds none. The
  // mdx scheme's answers carry theirs (app/server/mdx_response_policy.h).
  std::optional<std::string> page_scheme_content_security_policy;
  bool with_global_page_api = true;  // inject ShellIpc and the dialog page API
  bool asset_protocol = false;       // no local-file scheme: pages read no files through the shell
  std::string frontend_dist;         // build time: the folder of the page files
  std::string bundle_icon;           // build time

  const WindowSettings* window(std::string_view label) const;
};

// The resolved grants: which of the shell's own commands ("module|command") each window's
// pages may call. The program's own commands are not in it and are never checked.
class ShellPermissions {
 public:
  void grant(std::string_view window_label, std::string_view command);
  bool allows(std::string_view window_label, std::string_view command) const;
  size_t size() const { return grants_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> grants_;  // (window, command), sorted
};

// The commands of a permission set, or none for a set the shell does not know.
std::optional<std::vector<std::string>> permission_set_commands(std::string_view set);

// Every capability's sets resolved for its windows. A set the shell does not know grants
// nothing.
ShellPermissions resolve_permissions(const ShellConfig& config);

struct ShellContext {
  ShellConfig config;
  PackageInfo package;
  std::shared_ptr<const PageAssetTable> assets;
  ShellPermissions permissions;
};

// The program's configuration (constants).
ShellConfig quillory_shell_config();
PackageInfo quillory_package_info();

// The context the shell is built from. Its version text is a constant that parses (its test
// holds it to that).
ShellContext build_shell_context(PageAssetTable assets);

}  // namespace quillory
