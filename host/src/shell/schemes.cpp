// The app scheme, which serves the embedded page, and the registered schemes (media), answered
// on the main thread whichever thread their handler answers from.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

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

// A streamed reply body as the web view reads it: each read takes from the part in hand and
// reads the next part once that one is used up. GIO runs the reads one at a time, off the main
// thread; letting the stream go (a load that is cancelled) stops them.
struct PartsStream {
  GInputStream parent_instance;
  struct Parts {
    std::shared_ptr<BodyStream> stream;
    std::uint64_t unread = 0;
    Body part;
    std::size_t at = 0;
  } * parts;
};

struct PartsStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PartsStream, parts_stream, G_TYPE_INPUT_STREAM)

gssize parts_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  PartsStream::Parts& parts = *reinterpret_cast<PartsStream*>(stream)->parts;
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (parts.at == parts.part.size()) {
    if (parts.unread == 0) return 0;
    std::optional<Body> next;
    try {
      next = parts.stream->next();
    } catch (...) {
      next.reset();
    }
    if (!next || next->empty() || next->size() > parts.unread) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "The file could not be read to its end.");
      return -1;
    }
    parts.unread -= next->size();
    parts.part = std::move(*next);
    parts.at = 0;
  }
  const std::size_t n = std::min<std::size_t>(count, parts.part.size() - parts.at);
  std::memcpy(buffer, parts.part.data() + parts.at, n);
  parts.at += n;
  return static_cast<gssize>(n);
}

void parts_stream_finalize(GObject* object) {
  delete reinterpret_cast<PartsStream*>(object)->parts;
  G_OBJECT_CLASS(parts_stream_parent_class)->finalize(object);
}

void parts_stream_class_init(PartsStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = parts_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = parts_stream_read;
}

void parts_stream_init(PartsStream* self) { self->parts = new PartsStream::Parts; }

GInputStream* parts_stream_new(std::shared_ptr<BodyStream> body) {
  auto* self = static_cast<PartsStream*>(g_object_new(parts_stream_get_type(), nullptr));
  self->parts->unread = body->length();
  self->parts->stream = std::move(body);
  return G_INPUT_STREAM(self);
}

// Takes stream, which gives length bytes.
void finish_with_stream(WebKitURISchemeRequest* request, int status, const char* reason,
                        const std::string& content_type, const HeaderList& headers, GInputStream* stream,
                        std::uint64_t length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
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
}

// Bytes: the embedded page's inflated bytes, or a media reply's body.
template <class Bytes>
void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& content_type,
            const HeaderList& headers, Bytes body) {
  auto* owned = new Bytes(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  const std::uint64_t length = g_bytes_get_size(bytes);
  finish_with_stream(request, status, reason, content_type, headers, g_memory_input_stream_new_from_bytes(bytes),
                     length);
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
      if (res.stream) {
        const std::uint64_t length = res.stream->length();
        finish_with_stream(pending->request, res.status, reason_phrase(res.status), type, res.headers,
                           parts_stream_new(std::move(res.stream)), length);
      } else {
        finish(pending->request, res.status, reason_phrase(res.status), type, res.headers, std::move(res.body));
      }
    });
  });
}

}  // namespace vantrel::shell::gtk
