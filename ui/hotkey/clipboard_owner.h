// ClipboardOwner: this program's hold on the CLIPBOARD selection. X keeps no clipboard
// content of its own: whoever owns the selection must answer every program that asks for it,
// for as long as it owns it. The owner runs one thread with its own connection that answers
// those requests (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING, TEXT, text/plain;charset=utf-8,
// and STRING when the text is all Latin-1) until another program takes the selection.
//
// When the process ends normally while it still owns the clipboard, the text is handed to the
// clipboard manager (the ICCCM/freedesktop SAVE_TARGETS protocol) where one runs, so it stays
// on the clipboard after the program has gone; where none runs, it leaves with the program, as
// every X program's clipboard does.
//
// A text larger than one request of the connection (16 MiB on servers with BIG-REQUESTS) is
// refused to requestors rather than sent in pieces.
//
// Thread safety: every member may be called from any thread; the requests are carried out on
// the owner's thread one after another.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace quillory::hotkey {

class ClipboardOwner {
 public:
  // The process's one owner; it starts its thread and connection on first use and lives until
  // the process ends.
  static ClipboardOwner& instance();
  // The owner once instance() has made it; null while nothing has asked for it.
  static ClipboardOwner* existing();

  // Empties the clipboard and makes the text its only content, owned by this program. False
  // when the display cannot be reached or another program kept the selection.
  bool take(std::string_view text);

  // Whether this program still owns the clipboard with a text.
  bool owns();

  // Asks the clipboard manager to keep the text, and waits until it has, or refused, or the
  // timeout passed. False when nothing was handed over (no text owned, no manager, refused).
  bool hand_over(std::chrono::milliseconds timeout);

  // What the process's end does (once; later calls return at once): hand_over with a timeout
  // of two seconds. Registered with atexit when the clipboard is first taken.
  void hand_over_at_exit();

  ~ClipboardOwner();

 private:
  class Worker;
  ClipboardOwner();
  std::unique_ptr<Worker> worker_;
};

}  // namespace quillory::hotkey
