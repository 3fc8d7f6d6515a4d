#include "ui/hotkey/clipboard_owner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ui/hotkey/x11_display.h"

namespace quillory::hotkey {
namespace {

// How long a caller waits for the owner's thread to carry out its request.
constexpr std::chrono::seconds kRequestTimeout{3};
// How long the process's end waits for the clipboard manager.
constexpr std::chrono::milliseconds kExitHandOverTimeout{2000};

// The text as Latin-1, or none when it has a character beyond U+00FF (or is not UTF-8).
std::optional<std::string> latin1_from_utf8(std::string_view utf8) {
  std::string latin1;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      latin1 += static_cast<char>(byte);
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      latin1 += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return latin1;
}

void run_hand_over_at_exit() { ClipboardOwner::instance().hand_over_at_exit(); }

}  // namespace

class ClipboardOwner::Worker {
 public:
  Worker() : display_(X11Display::open()), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!display_ || wake_fd_ < 0) return;
    window_ = display_->make_helper_window(PropertyChangeMask);
    clipboard_ = display_->atom("CLIPBOARD");
    targets_ = display_->atom("TARGETS");
    timestamp_ = display_->atom("TIMESTAMP");
    multiple_ = display_->atom("MULTIPLE");
    utf8_string_ = display_->atom("UTF8_STRING");
    text_target_ = display_->atom("TEXT");
    text_plain_utf8_ = display_->atom("text/plain;charset=utf-8");
    atom_pair_ = display_->atom("ATOM_PAIR");
    manager_ = display_->atom("CLIPBOARD_MANAGER");
    save_targets_ = display_->atom("SAVE_TARGETS");
    save_property_ = display_->atom("QUILLORY_SAVE_TARGETS");
    long units = XExtendedMaxRequestSize(display_->get());
    if (units == 0) units = XMaxRequestSize(display_->get());
    max_property_bytes_ = static_cast<size_t>(units) * 4 - 256;
    XFlush(display_->get());
    thread_ = std::thread([this] { loop(); });
    thread_.detach();  // answers the clipboard's requests until the process ends
  }

  // Runs f on the owner's thread and gives its result, or `fallback` when there is no owner
  // thread or it did not get to f in time.
  template <typename R>
  R call(std::function<R()> f, R fallback) {
    if (!thread_started()) return fallback;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back([promise, f = std::move(f)] { promise->set_value(f()); });
    }
    uint64_t one = 1;
    // An eventfd's counter only fails to take a write when it is full, and then it wakes anyway.
    (void)!write(wake_fd_, &one, sizeof one);
    if (result.wait_for(kRequestTimeout) != std::future_status::ready) return fallback;
    return result.get();
  }

  bool take(std::string text) {
    Display* d = display_->get();
    Time now = display_->server_time(window_, [this](XEvent& event) { dispatch(event); });
    XSetSelectionOwner(d, clipboard_, window_, now);
    if (XGetSelectionOwner(d, clipboard_) != window_) return false;
    text_ = std::move(text);
    owned_since_ = now;
    return true;
  }

  bool owns() const { return text_.has_value(); }

  bool hand_over(std::chrono::milliseconds timeout) {
    if (!text_) return false;
    Display* d = display_->get();
    if (XGetSelectionOwner(d, manager_) == None) return false;
    Atom saved[] = {utf8_string_};
    XChangeProperty(d, window_, save_property_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(saved), 1);
    XConvertSelection(d, manager_, save_targets_, save_property_, window_, owned_since_);
    XFlush(d);
    bool kept = false;
    display_->wait_for_event(X11Display::Clock::now() + timeout, [&](XEvent& event) {
      if (event.type == SelectionNotify && event.xselection.selection == manager_ &&
          event.xselection.target == save_targets_) {
        kept = event.xselection.property != None;
        return true;
      }
      dispatch(event);
      return false;
    });
    return kept;
  }

 private:
  bool thread_started() const { return display_ && wake_fd_ >= 0; }

  void loop() {
    Display* d = display_->get();
    for (;;) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        dispatch(event);
      }
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      if (!tasks.empty()) continue;  // a task may have left events behind
      pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Only clearing the wake-up matters; the tasks are taken from the queue whatever it read.
        (void)!read(wake_fd_, &count, sizeof count);
      }
    }
  }

  void dispatch(XEvent& event) {
    if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
      text_.reset();  // another program took the clipboard
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = None;
    reply.time = request.time;
    const bool current = request.time == CurrentTime || request.time >= owned_since_;
    if (request.selection == clipboard_ && text_ && current) {
      // Requestors from before ICCCM name no property: the target is the property then.
      Atom property = request.property != None ? request.property : request.target;
      bool done = request.target == multiple_ ? convert_multiple(request.requestor, property)
                                              : convert(request.requestor, request.target, property);
      if (done) reply.property = property;
    }
    XSendEvent(display_->get(), request.requestor, False, NoEventMask,
               reinterpret_cast<XEvent*>(&reply));
    // A requestor that went away meanwhile leaves errors behind: nothing to do about them.
    (void)display_->sync_failed();
  }

  bool put(Window requestor, Atom property, Atom type, int format, const void* data, size_t items,
           size_t bytes) {
    if (bytes > max_property_bytes_) return false;
    XChangeProperty(display_->get(), requestor, property, type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), static_cast<int>(items));
    return true;
  }

  bool convert(Window requestor, Atom target, Atom property) {
    const std::string& text = *text_;
    if (target == targets_) {
      std::vector<Atom> offered = {targets_, timestamp_, multiple_, utf8_string_, text_target_,
                                   text_plain_utf8_};
      if (latin1_from_utf8(text)) offered.push_back(XA_STRING);
      return put(requestor, property, XA_ATOM, 32, offered.data(), offered.size(),
                 offered.size() * 4);
    }
    if (target == timestamp_) {
      long stamp = static_cast<long>(owned_since_);
      return put(requestor, property, XA_INTEGER, 32, &stamp, 1, 4);
    }
    if (target == utf8_string_ || target == text_target_ || target == text_plain_utf8_) {
      Atom type = target == text_plain_utf8_ ? text_plain_utf8_ : utf8_string_;
      return put(requestor, property, type, 8, text.data(), text.size(), text.size());
    }
    if (target == XA_STRING) {
      std::optional<std::string> latin1 = latin1_from_utf8(text);
      return latin1 && put(requestor, property, XA_STRING, 8, latin1->data(), latin1->size(),
                           latin1->size());
    }
    return false;
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs; each is converted, and
  // a pair that could not be has its property replaced by None.
  bool convert_multiple(Window requestor, Atom property) {
    Display* d = display_->get();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, requestor, property, 0, 1 << 16, False, atom_pair_, &type, &format,
                           &items, &after, &data) != Success ||
        type != atom_pair_ || format != 32) {
      if (data != nullptr) XFree(data);
      return false;
    }
    std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + items);
    XFree(data);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i] == multiple_ || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
    }
    XChangeProperty(d, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  std::unique_ptr<X11Display> display_;
  int wake_fd_ = -1;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, multiple_ = None;
  Atom utf8_string_ = None, text_target_ = None, text_plain_utf8_ = None, atom_pair_ = None;
  Atom manager_ = None, save_targets_ = None, save_property_ = None;
  size_t max_property_bytes_ = 0;

  // The owner thread's own: what it owns, and since when.
  std::optional<std::string> text_;
  Time owned_since_ = CurrentTime;

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

ClipboardOwner::ClipboardOwner() : worker_(std::make_unique<Worker>()) {}
ClipboardOwner::~ClipboardOwner() = default;

namespace {
std::atomic<ClipboardOwner*> made_owner{nullptr};
}  // namespace

ClipboardOwner& ClipboardOwner::instance() {
  static ClipboardOwner* owner = [] {
    auto* made = new ClipboardOwner;  // its thread serves until the process ends
    made_owner.store(made);
    return made;
  }();
  return *owner;
}

ClipboardOwner* ClipboardOwner::existing() { return made_owner.load(); }

bool ClipboardOwner::take(std::string_view text) {
  bool taken = worker_->call<bool>([this, copy = std::string(text)]() mutable {
    return worker_->take(std::move(copy));
  }, false);
  if (taken) {
    // Registered once; without it the text goes with the process, as it would anyway when the
    // process is killed.
    static const bool registered = std::atexit(run_hand_over_at_exit) == 0;
    (void)registered;
  }
  return taken;
}

bool ClipboardOwner::owns() {
  return worker_->call<bool>([this] { return worker_->owns(); }, false);
}

void ClipboardOwner::hand_over_at_exit() {
  static std::once_flag once;
  // At the end there is no one to tell that no clipboard manager took the text.
  std::call_once(once, [this] { (void)hand_over(kExitHandOverTimeout); });
}

bool ClipboardOwner::hand_over(std::chrono::milliseconds timeout) {
  return worker_->call<bool>([this, timeout] { return worker_->hand_over(timeout); }, false);
}

}  // namespace quillory::hotkey
