// What every answer of the mdx scheme says besides its body: a 200 or a 404 with exactly three
// headers, Content-Type, Content-Security-Policy and Access-Control-Allow-Origin.
//  - The content security policy keeps fetch, XHR, sockets, event streams, beacons, workers,
//    frames and form targets on the page's own origin, and scripts on it and on the protocol
//    base (app/core/mdx_origins.h; inline ones included); pictures, style sheets, fonts and
//    sounds may also come from the web. A picture's address on the web can still carry data
//    out: what a page can read to put there is closed by the routes' rules
//    (app/server/mdx_scheme_server.h).
//  - Access-Control-Allow-Origin names the main page only (kPageOrigin): no dictionary's page
//    reads another origin's answers (a CORS fetch, a picture drawn on a canvas).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "app/core/scheme_response.h"

namespace quillory {

// The content security policy of every answer, its script and style sources built from the
// protocol base.
const std::string& mdx_content_security_policy();

// A response with the status, exactly the headers Content-Type (content_type),
// Content-Security-Policy (mdx_content_security_policy) and Access-Control-Allow-Origin (the
// main page's origin, kPageOrigin), and the body.
SchemeResponse make_response(int status, std::string_view content_type, std::string body);

// make_response(404, kPlainTextContentType, message).
SchemeResponse not_found_response(std::string_view message);

}  // namespace quillory
