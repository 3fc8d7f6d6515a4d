// The X11 desktop: the hotkey::Desktop the program runs with. Keys come from X11KeyHook,
// synthetic keys go out through XTEST, the window in front and the clipboard are read on a
// connection of its own, and the clipboard is written through ClipboardOwner.
//
// Thread safety: as hotkey::Desktop says.
#pragma once

#include <memory>

#include "app/core/desktop.h"

namespace quillory::hotkey {

// Connects lazily: nothing fails here; without a display every member fails or finds nothing.
std::unique_ptr<Desktop> make_x11_desktop();

// Keeps the clipboard's text alive after the process: when this program still owns the
// clipboard, hands the text to the clipboard manager (where one runs) and waits for it, up to
// two seconds; returns at once when the program never put a text on the clipboard. A normal
// exit() does this by itself; a program that ends with _exit() calls it first.
void keep_clipboard_after_exit();

}  // namespace quillory::hotkey
