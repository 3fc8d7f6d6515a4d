#include "ui/webview/uri_schemes.h"

#include <memory>
#include <string>
#include <utility>

#include "app/core/content_type.h"

namespace quillory::shell {
namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return nullptr;  // the standard phrase
  }
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<SchemeHandler*>(data);
  bool answered = false;
  g_object_ref(request);
  handler(webkit_uri_scheme_request_get_uri(request), [request, &answered](SchemeResponse response) {
    if (answered) return;
    answered = true;
    finish_scheme_request(request, std::move(response));
  });
  if (!answered) finish_scheme_request(request, SchemeResponse{404, {{"Content-Type", kPlainTextContentType}}, ""});
  g_object_unref(request);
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
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                            [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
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
