// The mdx scheme server: answers every request the webview makes under the protocol base.
//
//   /static/<name>          the built-in page files and custom.css of the user's folder
//   /entry/<dict id>?...    the entry page of one record (idx, else k; ifid names the iframe)
//   /mdd/<dict id>/<path>   a resource from the dictionary's .mdd files, else from its folder
//
// The shell hands over the raw request URI; the server splits path and query itself and routes
// on the still percent-encoded path. Every answer is a 200 or a 404 with exactly two headers,
// Content-Type and Access-Control-Allow-Origin: *.
//
// Entry pages run the dictionaries' own scripts, so the dictionary id in a URL is untrusted:
// /entry/ and /mdd/ serve only ids the configuration knows (all_dicts or a group's list), and
// files from a dictionary's folder only when the file as opened (its real path, links
// followed) lies inside that folder (os::ConfinedFolder, platform/os/confined_folder.h). A
// refused id is answered without being reported, and an entry failure already waiting in the
// pending-error queue is not queued again, so a script that requests in a loop cannot flood
// the log or the error dialog.
//
// Thread safety: handle_mdx_request may run on several threads at once, each on its own reader
// cache (the program serves on the workers of app/server/mdx_request_pool.h); it takes the config
// lock briefly and, on a failed entry, the log and pending-error locks (app/core/log.h), the
// look for a waiting failure and its queueing under one lock of the server's. It must not be
// called with the config lock held or from inside a with_cached_reader action. The route
// helpers behind it are in app/server/mdx_scheme_server_internal.h.
#pragma once

#include <memory>
#include <string_view>

#include "app/core/scheme_response.h"
#include "app/state/app_state.h"

namespace quillory {

// The whole server: the response for one request URI.
SchemeResponse handle_mdx_request(AppState& state, std::string_view uri);

// The registered handler's entry point: computes the response with the state the handler
// holds and gives it to the responder before returning.
void serve_mdx_request(const std::shared_ptr<AppState>& state, std::string_view uri,
                       const SchemeResponder& respond);

}  // namespace quillory
