// X11Display: one connection to the X server, owned, with the helpers every X11 part of the
// hotkey layer needs: atoms by name, a trap for the server's errors on this connection, a
// server timestamp, and waiting for an event with a deadline.
//
// Protocol errors on a connection of this layer never end the program: a process-wide error
// handler, installed with the first connection, records them for the connection they belong
// to and hands errors of every other connection (the toolkit's) to the handler it replaced.
//
// Thread safety: a connection is used by one thread at a time; different connections may be
// used on different threads at once. Opening and closing may happen on any thread.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quillory::hotkey {

class X11Display {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the display that DISPLAY names; null when there is none or it refuses.
  static std::unique_ptr<X11Display> open();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // A small unmapped window of this connection, for properties and selections; it goes with
  // the connection.
  Window make_helper_window(long event_mask);

  // Waits until the server has handled every request sent so far and tells whether any of
  // them failed since the last call (the failures are then forgotten).
  bool sync_failed();

  // The server's time now, taken from a property change on `window` (which must have
  // PropertyChangeMask selected). CurrentTime when the server did not answer in time. Other
  // events that arrive meanwhile go to `other`, when given.
  Time server_time(Window window, const std::function<void(XEvent&)>& other = {});

  // Handles events in arrival order until `accept` takes one (true) or the deadline passes;
  // false on the deadline. Events that `accept` declines are dropped.
  bool wait_for_event(Clock::time_point deadline, const std::function<bool(XEvent&)>& accept);

  // The connection's file descriptor, for poll().
  int fd() const { return ConnectionNumber(display_); }

 private:
  explicit X11Display(Display* display) : display_(display) {}
  Display* display_;
};

}  // namespace quillory::hotkey
