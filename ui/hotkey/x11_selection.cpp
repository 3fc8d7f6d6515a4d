#include "ui/hotkey/x11_selection.h"

#include <X11/Xatom.h>

namespace quillory::hotkey {
namespace {

struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;  // at most the limit asked for
  size_t size = 0;    // of the whole value
};

size_t item_bytes(int format) { return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1; }

// Reads and deletes the whole property, keeping at most `limit` bytes of it.
std::optional<Property> take_property(X11Display& display, Window window, Atom property, size_t limit) {
  Property result;
  long offset = 0;  // in 32-bit units
  constexpr long kChunk = 1 << 18;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display.get(), window, property, offset, kChunk, True, AnyPropertyType,
                           &type, &format, &items, &after, &data) != Success) {
      return std::nullopt;
    }
    result.type = type;
    result.format = format;
    if (data != nullptr) {
      size_t size = items * item_bytes(format);
      result.size += size;
      if (result.bytes.size() < limit) {
        result.bytes.append(reinterpret_cast<const char*>(data), std::min(size, limit - result.bytes.size()));
      }
      XFree(data);
    }
    if (type == None || after == 0) return result;
    offset += kChunk;
  }
}

std::optional<std::string> convert(X11Display& display, Window window, Atom selection,
                                   Atom target) {
  Display* d = display.get();
  const Atom property = display.atom("QUILLORY_SELECTION");
  const Atom incr = display.atom("INCR");
  XDeleteProperty(d, window, property);
  XConvertSelection(d, selection, target, property, window, CurrentTime);
  XFlush(d);

  Atom answered = None;
  bool got = display.wait_for_event(X11Display::Clock::now() + kSelectionTimeout, [&](XEvent& event) {
    if (event.type != SelectionNotify || event.xselection.requestor != window ||
        event.xselection.selection != selection) {
      return false;
    }
    answered = event.xselection.property;
    return true;
  });
  if (!got || answered == None) return std::nullopt;

  std::optional<Property> first = take_property(display, window, answered, kMaxSelectionTextBytes);
  if (!first || first->type == None) return std::nullopt;
  if (first->type != incr) {
    if (first->format != 8) return std::nullopt;
    return std::move(first->bytes);
  }

  // Piece by piece: each new value of the property is one piece, an empty one ends it. Pieces
  // past the limit are still taken, so the owner can finish.
  std::string text;
  for (;;) {
    bool more = display.wait_for_event(X11Display::Clock::now() + kSelectionTimeout, [&](XEvent& event) {
      return event.type == PropertyNotify && event.xproperty.window == window &&
             event.xproperty.atom == answered && event.xproperty.state == PropertyNewValue;
    });
    if (!more) return std::nullopt;
    std::optional<Property> piece =
        take_property(display, window, answered, kMaxSelectionTextBytes - text.size());
    if (!piece) return std::nullopt;
    if (piece->size == 0) return text;  // the empty piece ends the transfer
    text += piece->bytes;
  }
}

}  // namespace

std::string utf8_from_latin1(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (char c : latin1) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

std::optional<std::string> read_selection_text(X11Display& display, Window window, Atom selection) {
  if (XGetSelectionOwner(display.get(), selection) == None) return std::nullopt;
  if (std::optional<std::string> text = convert(display, window, selection, display.atom("UTF8_STRING"))) {
    return text;
  }
  if (std::optional<std::string> text = convert(display, window, selection, XA_STRING)) {
    return utf8_from_latin1(*text);
  }
  return std::nullopt;
}

}  // namespace quillory::hotkey
