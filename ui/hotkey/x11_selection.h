// Reading an X selection's text, as ICCCM describes the transfer: the owner is asked to
// convert the selection to UTF8_STRING (or, when it cannot, to Latin-1 STRING) into a
// property of our window, and hands large texts over in pieces (INCR).
//
// Thread safety: on a connection the caller owns; `window` must belong to it and have
// PropertyChangeMask selected.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "ui/hotkey/x11_display.h"

namespace quillory::hotkey {

// Bytes kept of a selection's text: more than the look-up's 1,000,000 UTF-16 units can take.
inline constexpr size_t kMaxSelectionTextBytes = 4'000'000;
// How long the owner may take for the answer, and for each piece of a large one.
inline constexpr std::chrono::milliseconds kSelectionTimeout{1000};

// The selection's text as UTF-8 (as the owner sent it; not checked), at most
// kMaxSelectionTextBytes of it; none when the selection has no owner, no text, or the owner
// did not answer in time.
std::optional<std::string> read_selection_text(X11Display& display, Window window, Atom selection);

// Latin-1 bytes as UTF-8.
std::string utf8_from_latin1(std::string_view latin1);

}  // namespace quillory::hotkey
