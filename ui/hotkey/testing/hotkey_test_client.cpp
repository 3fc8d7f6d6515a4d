// An X client for the hotkey layer's tests, run as a program of its own (its own process id,
// its own connection). It reports on standard output, one line at a time, and ends when its
// standard input closes.
//
//   hotkey_test_client owner EARLIER [SELECTION]
//       Maps a focused window naming its process, owns the clipboard with EARLIER and prints
//       "ready <window id>". On Ctrl+C it copies SELECTION to the clipboard (without one it
//       copies nothing) and prints "keys".
//   hotkey_test_client manager
//       Runs as the clipboard manager: on SAVE_TARGETS it copies the clipboard's text, owns
//       the clipboard with it and prints "saved <text>".
//   hotkey_test_client restore TEXT [_exit]
//       Puts TEXT on the clipboard through the program's own desktop and exits at once (with
//       _exit: after keep_clipboard_after_exit, without exit's handlers).

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ui/hotkey/x11_desktop.h"
#include "ui/hotkey/x11_display.h"
#include "ui/hotkey/x11_selection.h"

namespace {

using quillory::hotkey::X11Display;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// One selection this client owns with a text, answering TARGETS and UTF8_STRING only.
struct OwnedText {
  Atom selection = None;
  std::string text;
};

void answer(X11Display& x, const OwnedText& owned, const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  const Atom utf8 = x.atom("UTF8_STRING");
  if (request.selection == owned.selection && request.property != None) {
    if (request.target == x.atom("TARGETS")) {
      Atom targets[] = {x.atom("TARGETS"), utf8};
      XChangeProperty(x.get(), request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), 2);
      reply.property = request.property;
    } else if (request.target == utf8) {
      XChangeProperty(x.get(), request.requestor, request.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(owned.text.data()),
                      static_cast<int>(owned.text.size()));
      reply.property = request.property;
    }
  }
  XSendEvent(x.get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(x.get());
}

// Runs until standard input closes, handing every X event to on_event.
template <typename F>
void serve(X11Display& x, F&& on_event) {
  for (;;) {
    while (XPending(x.get()) > 0) {
      XEvent event;
      XNextEvent(x.get(), &event);
      on_event(event);
    }
    pollfd fds[2] = {{x.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return;
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
    }
  }
}

int run_owner(const std::string& earlier, const std::optional<std::string>& selection) {
  auto x = X11Display::open();
  if (!x) return 2;
  Display* d = x->get();
  Window window = XCreateSimpleWindow(d, x->root(), 0, 0, 200, 100, 0, 0, 0xFFFFFF);
  long pid = static_cast<long>(getpid());
  XChangeProperty(d, window, x->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XSelectInput(d, window, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
  XMapWindow(d, window);
  x->wait_for_event(X11Display::Clock::now() + std::chrono::seconds(5),
                    [&](XEvent& e) { return e.type == MapNotify && e.xmap.window == window; });
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  OwnedText owned{x->atom("CLIPBOARD"), earlier};
  XSetSelectionOwner(d, owned.selection, window, x->server_time(window));
  XSync(d, False);
  say("ready " + std::to_string(window));
  serve(*x, [&](XEvent& event) {
    if (event.type == SelectionRequest) {
      answer(*x, owned, event.xselectionrequest);
    } else if (event.type == KeyPress && (event.xkey.state & ControlMask) != 0 &&
               XLookupKeysym(&event.xkey, 0) == XK_c) {
      if (selection) {
        owned.text = *selection;
        XSetSelectionOwner(d, owned.selection, window, event.xkey.time);
        XSync(d, False);
      }
      say("keys");
    }
  });
  return 0;
}

int run_manager() {
  auto x = X11Display::open();
  if (!x) return 2;
  Display* d = x->get();
  Window window = x->make_helper_window(PropertyChangeMask);
  const Atom manager = x->atom("CLIPBOARD_MANAGER");
  XSetSelectionOwner(d, manager, window, x->server_time(window));
  XSync(d, False);
  say("ready " + std::to_string(window));
  OwnedText owned{x->atom("CLIPBOARD"), ""};
  serve(*x, [&](XEvent& event) {
    if (event.type != SelectionRequest) return;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (request.selection != manager) {
      answer(*x, owned, request);
      return;
    }
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = manager;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    if (request.target == x->atom("SAVE_TARGETS")) {
      if (std::optional<std::string> text = quillory::hotkey::read_selection_text(*x, window, owned.selection)) {
        owned.text = *text;
        XSetSelectionOwner(d, owned.selection, window, x->server_time(window));
        reply.property = request.property;
        say("saved " + *text);
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  });
  return 0;
}

int run_restore(const std::string& text, bool quick_exit) {
  auto desktop = quillory::hotkey::make_x11_desktop();
  if (!desktop->open_clipboard()) return 2;
  bool set = desktop->set_clipboard_text(text);
  desktop->close_clipboard();
  if (quick_exit) {
    quillory::hotkey::keep_clipboard_after_exit();
    _exit(set ? 0 : 3);
  }
  return set ? 0 : 3;  // the clipboard is handed over as the process ends
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "owner" && argc >= 3) {
    return run_owner(argv[2], argc >= 4 ? std::optional<std::string>(argv[3]) : std::nullopt);
  }
  if (mode == "manager") return run_manager();
  if (mode == "restore" && argc >= 3) {
    return run_restore(argv[2], argc >= 4 && std::strcmp(argv[3], "_exit") == 0);
  }
  std::fprintf(stderr, "usage: hotkey_test_client owner EARLIER [SELECTION] | manager | restore TEXT [_exit]\n");
  return 1;
}
