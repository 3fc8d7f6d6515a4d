// The body of one scheme response as the GInputStream WebKitGTK reads it from.
//
// WebKit reads a response's body in chunks of 8 KiB on the main thread and sends each to the
// web process at once. With a memory stream every read completes at once, so a body of
// megabytes (a large picture or sound) reached the web process as hundreds of messages in one
// burst, which it then took in one go, drawing nothing meanwhile: the page got no animation
// frame for about 200 ms while a 5 MB picture came in. The reads of this stream are paced:
// all bodies together get 256 KiB per 16 ms interval, a read beyond it waits for the next
// interval; and each read completes just below the window's redraw in priority. A body of
// up to 256 KiB (an entry page, its style sheets and scripts, most pictures) still goes at once.
//
// Thread safety: make it anywhere; read it on the main thread (as WebKit does), one read at a
// time, as every GInputStream.
#pragma once

#include <gio/gio.h>

#include <string>

namespace quillory::shell {

// The stream owns the body; the caller owns the returned reference.
GInputStream* response_body_stream_new(std::string body);

}  // namespace quillory::shell
