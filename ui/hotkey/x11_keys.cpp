#include "ui/hotkey/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "app/core/desktop.h"

namespace quillory::hotkey {

uint16_t virtual_key_from_keysym(KeySym keysym) {
  switch (keysym) {
    case XK_Control_L: return kVkLControl;
    case XK_Control_R: return kVkRControl;
    case XK_c:
    case XK_C: return kVkC;
    default: return kVkNone;
  }
}

KeySym keysym_from_virtual_key(uint16_t virtual_key) {
  switch (virtual_key) {
    case kVkControl:
    case kVkLControl: return XK_Control_L;
    case kVkRControl: return XK_Control_R;
    case kVkC: return XK_c;
    default: return NoSymbol;
  }
}

bool send_virtual_key(Display* display, uint16_t virtual_key, bool key_up) {
  KeySym keysym = keysym_from_virtual_key(virtual_key);
  if (keysym == NoSymbol) return false;
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
  XTestFakeKeyEvent(display, code, key_up ? False : True, CurrentTime);
  XFlush(display);
  return true;
}

}  // namespace quillory::hotkey
