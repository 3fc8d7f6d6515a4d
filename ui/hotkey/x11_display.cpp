#include "ui/hotkey/x11_display.h"

#include <poll.h>

#include <cerrno>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <set>

namespace quillory::hotkey {
namespace {

// Connections of this layer and whether a request of theirs failed.
struct ErrorBook {
  std::mutex mutex;
  std::set<Display*> ours;
  std::set<Display*> failed;
  XErrorHandler previous = nullptr;
  bool installed = false;
};

ErrorBook& error_book() {
  static ErrorBook* book = new ErrorBook;  // used by the handler until the process ends
  return *book;
}

int record_error(Display* display, XErrorEvent* event) {
  ErrorBook& book = error_book();
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    if (book.ours.count(display) != 0) {
      book.failed.insert(display);
      return 0;
    }
    previous = book.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void adopt(Display* display) {
  ErrorBook& book = error_book();
  std::lock_guard<std::mutex> lock(book.mutex);
  book.ours.insert(display);
  if (!book.installed) {
    book.previous = XSetErrorHandler(record_error);
    book.installed = true;
  }
}

void forget(Display* display) {
  ErrorBook& book = error_book();
  std::lock_guard<std::mutex> lock(book.mutex);
  book.ours.erase(display);
  book.failed.erase(display);
}

}  // namespace

// Held from opening a connection until the error book knows it, and from closing one until
// the book has forgotten it, so a new connection at a just-freed address is never forgotten.
static std::mutex& lifecycle_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::unique_ptr<X11Display> X11Display::open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  // A server busy with connections that just closed refuses a new one now and then (Xvfb
  // does): a few attempts, briefly apart.
  std::lock_guard<std::mutex> lock(lifecycle_mutex());
  Display* display = nullptr;
  for (int attempt = 0; attempt < 5 && display == nullptr; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    display = XOpenDisplay(nullptr);
  }
  if (display == nullptr) return nullptr;
  adopt(display);
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex());
  XCloseDisplay(display_);
  forget(display_);
}

Window X11Display::make_helper_window(long event_mask) {
  Window window = XCreateSimpleWindow(display_, root(), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display_, window, event_mask);
  return window;
}

bool X11Display::sync_failed() {
  XSync(display_, False);
  ErrorBook& book = error_book();
  std::lock_guard<std::mutex> lock(book.mutex);
  return book.failed.erase(display_) != 0;
}

Time X11Display::server_time(Window window, const std::function<void(XEvent&)>& other) {
  const Atom stamp = atom("QUILLORY_TIMESTAMP");
  XChangeProperty(display_, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  Time time = CurrentTime;
  wait_for_event(Clock::now() + std::chrono::seconds(1), [&](XEvent& event) {
    if (event.type != PropertyNotify || event.xproperty.window != window ||
        event.xproperty.atom != stamp) {
      if (other) other(event);
      return false;
    }
    time = event.xproperty.time;
    return true;
  });
  return time;
}

bool X11Display::wait_for_event(Clock::time_point deadline,
                                const std::function<bool(XEvent&)>& accept) {
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (accept(event)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds{fd(), POLLIN, 0};
    int timeout = static_cast<int>(std::min<long long>(left.count(), 1000));
    if (poll(&fds, 1, timeout) < 0 && errno != EINTR) return false;
    if ((fds.revents & (POLLHUP | POLLERR)) != 0) return false;
  }
}

}  // namespace quillory::hotkey
