// The mdx scheme server: answers every request the webview makes to the mdx scheme.
//
//   mdx://localhost/static/<name>   the built-in page files and custom.css of the user's folder
//   mdx://<host>/entry/<id>?...     the entry page of one record (idx, else k; ifid names the
//                                   iframe), on the host of the dictionary id
//   mdx://<host>/mdd/<id>/<path>    a resource from the dictionary's .mdd files, else from its
//                                   folder, on the host of the dictionary id
//
// The shell hands over the raw request URI; it is parsed once (MdxRequest,
// app/server/mdx_request.h: host, path and query split here, the route chosen on the still
// percent-encoded path), the route answers (app/server/mdx_routes.h), and every answer is a 200
// or a 404 with exactly three headers: Content-Type, Content-Security-Policy and
// Access-Control-Allow-Origin (app/server/mdx_response_policy.h: the policy keeps what a page
// may reach on its own origin, and only the main page reads the answers).
//
// Entry pages run the dictionaries' own scripts, so everything a request names is untrusted,
// and each dictionary's pages have an origin of their own (app/core/mdx_origins.h):
//  - /entry/ and /mdd/ serve only ids the configuration knows (all_dicts or a group's list), and
//    only on the id's own host, so no page can ask its own origin for another dictionary's
//    entries or resources; /static/ answers on the protocol base's host only.
//  - The folder fallback reads the dictionary's folder, which may well be the user's home
//    folder: only files that a page loads (pictures, sounds, videos, fonts, style sheets,
//    scripts, HTML; app/core/content_type.h), nothing hidden (no path component beginning with
//    '.', also none reached by the case walk or through a link), and only files whose real path
//    (links followed) lies inside that folder (os::ConfinedFolder,
//    platform/os/confined_folder.h). A refused file answers as a missing one; the first refusal
//    of each dictionary is logged. Resources inside the .mdd files are served as they are.
// A refused id is answered without being reported, and an entry failure already waiting in the
// pending-error queue is not queued again, so a script that requests in a loop cannot flood
// the log or the error dialog.
//
// Thread safety: handle_mdx_request may run on several threads at once, each on its own reader
// cache (the program serves on the workers of app/server/mdx_request_pool.h); it takes the config
// lock briefly and, on a failed entry, the log and pending-error locks (app/core/log.h), the
// look for a waiting failure and its queueing under one lock of the server's, and on a refused
// folder file the lock of the server's list of dictionaries already logged. It must not be
// called with the config lock held or from inside a with_cached_reader action.
#pragma once

#include <memory>
#include <string_view>

#include "app/core/scheme_response.h"
#include "app/server/mdx_request.h"
#include "app/state/app_state.h"

namespace quillory {

// The whole server: the response for one parsed request, or for one request URI.
SchemeResponse handle_mdx_request(AppState& state, const MdxRequest& request);
SchemeResponse handle_mdx_request(AppState& state, std::string_view uri);

// The request pool's entry point: computes the response with the state it holds and gives it
// to the responder before returning.
void serve_mdx_request(const std::shared_ptr<AppState>& state, const MdxRequest& request,
                       const SchemeResponder& respond);

}  // namespace quillory
