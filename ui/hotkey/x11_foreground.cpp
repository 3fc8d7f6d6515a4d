#include "ui/hotkey/x11_foreground.h"

#include <X11/Xatom.h>

namespace quillory::hotkey {
namespace {

// A property of one 32-bit value: whether the window has the property at all, and its value
// when it is of the given type.
struct SingleValue {
  bool present = false;
  std::optional<unsigned long> value;
};

SingleValue single_value(X11Display& display, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display.get(), window, property, 0, 1, False, AnyPropertyType,
                                  &actual, &format, &items, &after, &data);
  SingleValue result;
  result.present = status == Success && actual != None;
  if (result.present && actual == type && format == 32 && items == 1 && data != nullptr) {
    result.value = *reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items out as longs
  }
  if (data != nullptr) XFree(data);
  return result;
}

// The window in front: the window manager's active window when it names one, else the focus.
std::optional<Window> front_window(X11Display& display) {
  const Window root = display.root();
  SingleValue active = single_value(display, root, display.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (active.present) {
    if (!active.value || *active.value == None) return std::nullopt;
    return static_cast<Window>(*active.value);
  }

  Window focus = None;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  if (focus == None) return std::nullopt;
  if (focus == PointerRoot || focus == root) {
    Window root_return = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display.get(), root, &root_return, &child, &root_x, &root_y, &x, &y,
                       &mask) ||
        child == None) {
      return std::nullopt;
    }
    return child;
  }
  return focus;
}

}  // namespace

std::optional<uint32_t> foreground_process_id(X11Display& display) {
  std::optional<Window> window = front_window(display);
  std::optional<uint32_t> pid;
  const Atom wm_pid = display.atom("_NET_WM_PID");
  for (Window w = window.value_or(None); w != None && w != display.root() && !pid;) {
    if (std::optional<unsigned long> value = single_value(display, w, wm_pid, XA_CARDINAL).value) {
      pid = static_cast<uint32_t>(*value);
      break;
    }
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.get(), w, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    w = parent;
  }
  // A window that went away on the way answers with errors: then nothing is known.
  if (display.sync_failed()) return std::nullopt;
  return pid;
}

}  // namespace quillory::hotkey
