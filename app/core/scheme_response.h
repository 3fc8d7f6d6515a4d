// SchemeResponse: the answer to one request of a custom URI scheme, the one type in which the
// backend's scheme server (app/server) answers and the shell (ui/webview) hands answers to the
// webview: a status, the headers in sending order and the body.
//
// Thread safety: SchemeResponse is a plain value; a SchemeResponder may be called and asked from
// any thread, as its comment says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillory {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;

  // The value of the first header of that name (compared exactly), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// The way back to the webview for one request. Calling it delivers the response; only the
// first call counts, and it may be made on any thread, after the handler that got the responder
// has returned (the shell finishes the request on its own thread). given_up() tells whether the
// webview no longer waits for the answer (the frame that asked was replaced, its page went away),
// so that work for it can be skipped; an answer given anyway is dropped. Copies share the one
// request.
class SchemeResponder {
 public:
  using Deliver = std::function<void(SchemeResponse)>;
  using GivenUp = std::function<bool()>;

  SchemeResponder() = default;
  // Any callable taking the response delivers it (a plain function makes a request that is
  // never given up).
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SchemeResponder> &&
                                                    std::is_invocable_v<F&, SchemeResponse>>>
  SchemeResponder(F deliver, GivenUp given_up = {})
      : deliver_(std::move(deliver)), given_up_(std::move(given_up)) {}

  void operator()(SchemeResponse response) const {
    if (deliver_) deliver_(std::move(response));
  }
  bool given_up() const { return given_up_ && given_up_(); }

 private:
  Deliver deliver_;
  GivenUp given_up_;
};

}  // namespace quillory
