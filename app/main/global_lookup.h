// The system-wide double-Ctrl look-up: the process-wide switch the page toggles, and (with the
// X11 keyboard hook of platform/hotkey) the detection of a double Ctrl and the capture of the
// text selected in the program in front.
//
// Thread safety: the switch is an atomic value, written on the main thread and read by the
// hook's thread.
#pragma once

#include <atomic>

namespace quillory {

// Whether the look-up is on. True at every start; lives only in memory.
std::atomic<bool>& hotkey_enabled();

}  // namespace quillory
