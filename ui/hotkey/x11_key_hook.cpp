#include "ui/hotkey/x11_key_hook.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "ui/hotkey/x11_keys.h"

namespace quillory::hotkey {
namespace {

// The device property the server puts on its XTEST devices.
constexpr char kXtestDeviceProperty[] = "XTEST Device";

bool has_property(Display* display, int device, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XIGetProperty(display, device, property, 0, 1, False, AnyPropertyType, &type, &format,
                    &items, &after, &data) != Success) {
    return false;
  }
  if (data != nullptr) XFree(data);
  return type != None;
}

}  // namespace

X11KeyHook::X11KeyHook() : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11KeyHook::~X11KeyHook() {
  if (stop_fd_ >= 0) close(stop_fd_);
}

std::optional<HookError> X11KeyHook::install() {
  display_ = X11Display::open();
  if (!display_) return HookError{kNoDisplay, "no X display could be opened"};
  Display* display = display_->get();
  int event = 0, error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &xi_opcode_, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
      (major == 2 && minor < 2)) {
    display_.reset();
    return HookError{kNoXInput2, "the X server has no XInput 2.2"};
  }

  unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_bits, XI_RawKeyPress);
  XISetMask(raw_bits, XI_RawKeyRelease);
  unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy_bits, XI_HierarchyChanged);
  XIEventMask masks[2] = {
      {XIAllMasterDevices, static_cast<int>(sizeof raw_bits), raw_bits},
      {XIAllDevices, static_cast<int>(sizeof hierarchy_bits), hierarchy_bits},
  };
  XISelectEvents(display, display_->root(), masks, 2);
  if (display_->sync_failed()) {
    display_.reset();
    return HookError{kSelectRefused, "the X server refused the raw key events"};
  }
  refresh_xtest_devices();
  refresh_keymap();
  return std::nullopt;
}

void X11KeyHook::refresh_xtest_devices() {
  Display* display = display_->get();
  const Atom xtest = display_->atom(kXtestDeviceProperty);
  xtest_devices_.clear();
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use != XISlaveKeyboard && device.use != XIFloatingSlave) continue;
    std::string_view name = device.name != nullptr ? device.name : "";
    if (has_property(display, device.deviceid, xtest) || name.find("XTEST") != name.npos) {
      xtest_devices_.insert(device.deviceid);
    }
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
}

void X11KeyHook::refresh_keymap() {
  Display* display = display_->get();
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                    max_code - min_code + 1, &per_code);
  keymap_.clear();
  min_keycode_ = min_code;
  if (map == nullptr) return;
  for (int code = min_code; code <= max_code; ++code) {
    keymap_.push_back(per_code > 0 ? map[(code - min_code) * per_code] : NoSymbol);
  }
  XFree(map);
}

void X11KeyHook::handle(XEvent& event, const Desktop::KeyHandler& on_key) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    if (event.xmapping.request == MappingKeyboard) refresh_keymap();
    return;
  }
  XGenericEventCookie* cookie = &event.xcookie;
  if (event.type != GenericEvent || cookie->extension != xi_opcode_) return;
  if (!XGetEventData(display_->get(), cookie)) return;
  if (cookie->evtype == XI_HierarchyChanged) {
    refresh_xtest_devices();
  } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    size_t index = static_cast<size_t>(raw->detail - min_keycode_);
    KeySym keysym = raw->detail >= min_keycode_ && index < keymap_.size() ? keymap_[index] : NoSymbol;
    KeyEvent key;
    key.virtual_key = virtual_key_from_keysym(keysym);
    key.key_up = cookie->evtype == XI_RawKeyRelease;
    key.injected = xtest_devices_.count(raw->sourceid) != 0;
    XFreeEventData(display_->get(), cookie);
    on_key(key);
    return;
  }
  XFreeEventData(display_->get(), cookie);
}

void X11KeyHook::run(const Desktop::KeyHandler& on_key) {
  if (!display_) return;
  Display* display = display_->get();
  while (!stopped_.load()) {
    while (XPending(display) > 0 && !stopped_.load()) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event, on_key);
    }
    pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
  }
  display_.reset();
}

void X11KeyHook::stop() {
  stopped_.store(true);
  uint64_t one = 1;
  // An eventfd's counter only fails to take a write when it is full, and then it wakes anyway;
  // the flag set above is what the loop reads.
  if (stop_fd_ >= 0) (void)!write(stop_fd_, &one, sizeof one);
}

}  // namespace quillory::hotkey
