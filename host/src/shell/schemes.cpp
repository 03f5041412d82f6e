// The app scheme, which serves the embedded page, and the registered schemes (media), answered
// on the main thread whichever thread their handler answers from.
#include <atomic>
#include <memory>

#include "app/assets.h"
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

namespace {

// One scheme request kept until its single answer; answering is safe from any thread. The last
// holder may be a media thread, so the request is let go on the main thread.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  explicit PendingRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() { unref_on_main_thread(request); }
};

// Bytes: the embedded page's inflated bytes, or a media reply's body.
template <class Bytes>
void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& content_type,
            const HeaderList& headers, Bytes body) {
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  if (!content_type.empty()) {
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

const char* reason_phrase(int status) {
  const char* r = soup_status_get_phrase(static_cast<guint>(status));
  return r ? r : "Status";
}

}  // namespace

void GtkApp::serve_asset(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto bytes = ctx_.assets.get(path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, 200, "OK", asset_content_type(path), {}, std::move(*bytes));
}

void GtkApp::serve_scheme(const SchemeHandler& handler, WebKitURISchemeRequest* request) {
  HttpRequest req;
  req.method = webkit_uri_scheme_request_get_http_method(request);
  req.uri = webkit_uri_scheme_request_get_uri(request);
  req.path = webkit_uri_scheme_request_get_path(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  auto pending = std::make_shared<PendingRequest>(request);
  handler(std::move(req), [pending](HttpResponse res) {
    if (pending->answered.exchange(true)) return;
    // Finishing a scheme request off the main thread crashes the UI process under load.
    on_main_thread([pending, res = std::move(res)]() mutable {
      std::string type;
      for (const auto& [n, v] : res.headers)
        if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0) type = v;
      finish(pending->request, res.status, reason_phrase(res.status), type, res.headers, std::move(res.body));
    });
  });
}

}  // namespace vantrel::shell::gtk
