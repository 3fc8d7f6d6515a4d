// Which navigations the window's view may make. The top frame shows only the main page, which
// the shell loads and which reloads itself; frames inside it navigate as the pages allow, but
// leave the program's own schemes only by the user's hand.
//
// WebKitGTK does not say which frame a navigation action is for, so the rule has two steps:
//  - a navigation action to the page scheme, in any frame, is refused unless it is the main
//    page loaded by the shell, reloaded or reached through the history: no frame has anything
//    else to show from there, and the main page must not be replaced by a copy of itself that
//    a frame asked for (which would throw away what the user was looking at);
//  - a navigation action elsewhere may be a frame's own; when it is the top frame's, its
//    response is refused before its document replaces the main page;
//  - a navigation action off the program's schemes goes ahead only when it is the user's mouse
//    click on a link, and then only to a web or mail address: so an entry page's script cannot
//    send what it read in an address, nor move its frame to a document of no origin of ours.
//    WebKit's user-gesture flag is not enough: it holds for a script run by a key press, by a
//    message the main page posted while the user's key was down, and for timers a click
//    handler started.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

// Who set a navigation going, as far as the policy needs to know.
enum class NavigationCause {
  kShell,    // the shell loads the main page (at start, after the web process ended)
  kReload,   // a reload of the document the frame shows
  kHistory,  // back or forward through the session history
  kOther,    // a link, a script, a form
};

// Whether a navigation action to `uri` may go ahead. page_uri is the main page's address.
bool allows_navigation(std::string_view uri, NavigationCause cause, std::string_view page_uri);

// Whether a navigation action to `uri` may leave the program's schemes (`own_schemes`: the page
// scheme and the schemes the program answers, as registered: in small letters): a URI on one
// of them, or on about: (a frame's empty document, srcdoc), always; a web or mail address only
// when user_click (the user's mouse click on a link); nothing else. Schemes compare without
// regard to ASCII case.
bool allows_leaving_own_schemes(std::string_view uri, bool user_click, const std::vector<std::string>& own_schemes);

// Whether the URI is an http or https address with a host, or a mailto address.
bool is_web_or_mail_address(std::string_view uri);

// Whether the top frame may show the document at `uri` (its address once its response has
// come): only the main page, with or without a fragment.
bool allows_top_document(std::string_view uri, std::string_view page_uri);

}  // namespace quillory::shell
