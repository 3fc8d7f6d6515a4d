// The process of the window in front on X11. A window manager names the active window on the
// root window (_NET_ACTIVE_WINDOW); without one (a bare X server) the window with the
// keyboard focus is in front, or, while the focus follows the pointer, the top-level window
// under the pointer. The process is the _NET_WM_PID of that window or of the nearest of its
// ancestors that has one.
//
// Thread safety: on a connection the caller owns.
#pragma once

#include <cstdint>
#include <optional>

#include "ui/hotkey/x11_display.h"

namespace quillory::hotkey {

// None when no window is in front, it has gone, or no window on its way up names a process.
std::optional<uint32_t> foreground_process_id(X11Display& display);

}  // namespace quillory::hotkey
