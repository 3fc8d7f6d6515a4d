// The custom URI schemes of the webview: the shell's page scheme, which serves the page asset
// table, and the schemes the program answers (mdx). Both answer with a status, headers and a
// body. WebKitGTK calls the handlers on the main thread; a handler may answer there and then or
// later from any thread (the program's mdx server answers from its own workers): the request is
// kept until it is finished on the main thread, and one the webview gave up meanwhile is not
// finished at all.
//
// Thread safety: register_scheme and finish_scheme_request on the main thread only; the
// responders they hand out may be used from any thread; page_file_response is pure.
#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell_config/page_asset_table.h"
#include "ui/webview/shell_app.h"

namespace quillory::shell {

// The answer for a path of the page scheme: the decompressed file with its content type, or a
// 404. The path is the URI's path ("/index.html"); no policy header is added.
SchemeResponse page_file_response(const PageAssetTable& assets, std::string_view path);

// Hands the response to the webview for the request.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// Registers the scheme on the context; requests go to the handler with their raw URI. Schemes
// are secure (so a page of one may frame the other) and allow cross-origin reads the response
// headers permit (Access-Control-Allow-Origin); their content security policies match 'self'
// as on the web. Each host of a scheme is an origin of its own (WebKit folds the host's ASCII
// case), with storage of its own. No scheme is registered local, which would let its pages
// load file: addresses.
void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

}  // namespace quillory::shell
