// The virtual keys of desktop.h on X11: which key symbols they stand for, and typing them
// through the XTEST extension.
//
// Thread safety: pure functions, and send_virtual_key on a connection the caller owns.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace quillory::hotkey {

// The virtual key of a key symbol (the symbol at the first level of a key), kVkNone for the
// keys the look-up does not know.
uint16_t virtual_key_from_keysym(KeySym keysym);

// The key symbol typed for a virtual key (the generic Ctrl is the left one); NoSymbol for
// keys without one.
KeySym keysym_from_virtual_key(uint16_t virtual_key);

// Presses or releases the key through XTEST and flushes. False when the key has no key code
// on this keyboard or XTEST is missing.
bool send_virtual_key(Display* display, uint16_t virtual_key, bool key_up);

}  // namespace quillory::hotkey
