#include "ui/webview/uri_schemes.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "app/core/content_type.h"
#include "ui/webview/main_thread.h"
#include "ui/webview/response_body_stream.h"

namespace quillory::shell {
namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return nullptr;  // the standard phrase
  }
}

// One request from the webview's call until it is finished. The webview holds its own reference
// on the request while it waits for the answer and drops it when it gives the request up (the
// frame that asked was replaced, its page went away); the toggle reference taken here is told
// when that happens, so work for it can be skipped and nothing is finished into a load that has
// stopped. WebKit's objects behind the request belong to the main thread, so the request is
// finished there and its last reference is dropped there, whichever thread answers.
class PendingRequest : public std::enable_shared_from_this<PendingRequest> {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request) : request_(request), flags_(std::make_shared<Flags>()) {
    g_object_add_toggle_ref(G_OBJECT(request_), on_toggle, flags_.get());
  }

  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // An unanswered request is answered with a 404 (unless given up), so that no load waits for
  // good on a handler that dropped it.
  ~PendingRequest() {
    WebKitURISchemeRequest* request = request_;
    std::shared_ptr<Flags> flags = flags_;
    const bool answered = answered_.load();
    auto release = [request, flags, answered] {
      if (!answered && !flags->given_up.load()) {
        finish_scheme_request(request, SchemeResponse{404, {{"Content-Type", kPlainTextContentType}}, ""});
      }
      g_object_remove_toggle_ref(G_OBJECT(request), on_toggle, flags.get());
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main_thread(std::move(release));
    }
  }

  // Any thread; the first answer counts. Off the main thread, the request (kept alive by the
  // posted work) is finished there.
  void answer(SchemeResponse response) {
    if (answered_.exchange(true)) return;
    if (on_main_thread()) {
      finish_unless_given_up(std::move(response));
      return;
    }
    post_to_main_thread([self = shared_from_this(), response = std::move(response)]() mutable {
      self->finish_unless_given_up(std::move(response));
    });
  }

  bool given_up() const { return flags_->given_up.load(); }

 private:
  struct Flags {
    std::atomic<bool> given_up{false};
  };

  // Called on the thread that drops a reference, when the toggle reference becomes the last.
  static void on_toggle(gpointer data, GObject*, gboolean is_last_ref) {
    if (is_last_ref) static_cast<Flags*>(data)->given_up.store(true);
  }

  void finish_unless_given_up(SchemeResponse response) {
    if (!given_up()) finish_scheme_request(request_, std::move(response));
  }

  WebKitURISchemeRequest* request_;
  std::shared_ptr<Flags> flags_;  // outlives the toggle reference
  std::atomic<bool> answered_{false};
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<SchemeHandler*>(data);
  auto pending = std::make_shared<PendingRequest>(request);
  handler(webkit_uri_scheme_request_get_uri(request),
          SchemeResponder([pending](SchemeResponse response) { pending->answer(std::move(response)); },
                          [pending] { return pending->given_up(); }));
}

void free_handler(gpointer data) { delete static_cast<SchemeHandler*>(data); }

}  // namespace

SchemeResponse page_file_response(const PageAssetTable& assets, std::string_view path) {
  std::optional<std::string> bytes = assets.read(path);
  if (!bytes) return SchemeResponse{404, {{"Content-Type", kPlainTextContentType}}, "not found"};
  return SchemeResponse{200, {{"Content-Type", std::string(page_file_content_type(path))}}, std::move(*bytes)};
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  const gsize size = response.body.size();
  GInputStream* stream = response_body_stream_new(std::move(response.body));
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), reason_phrase(response.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         new SchemeHandler(std::move(handler)), free_handler);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillory::shell
