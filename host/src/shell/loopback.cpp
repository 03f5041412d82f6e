// The loopback media listener: a scheme handler served over HTTP on 127.0.0.1 for the video player.
#include "shell/loopback.h"
#include "base/random_key.h"
#include "commands/task_pool.h"
#include "shell/main_loop.h"

#include <libsoup/soup.h>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::shell::gtk {

namespace {

struct Mirror {
  SchemeHandler handler;
  std::string key;
};

// One request's message from its pause for the handler until libsoup finishes it (its reply
// written or its client gone). The main thread's alone, but for the stream, which one pool job
// at a time reads.
struct Exchange {
  SoupServerMessage* message;  // holds a reference until released
  bool finished = false;
  gulong finished_id = 0;
  gulong wrote_id = 0;
  // A streamed body: the bytes still to read, the parts appended but not yet written, and
  // whether a part is being read.
  std::shared_ptr<BodyStream> stream;
  std::uint64_t unread = 0;
  int queued = 0;
  bool reading = false;
  bool failed = false;  // a part could not be read: the connection is cut once the rest is out
};

using ExchangeRef = std::shared_ptr<Exchange>;

// A slow client holds at most this many parts (and the one being read) in memory.
constexpr int kQueuedParts = 2;

void release(Exchange& exchange) {
  if (!exchange.message) return;
  SoupServerMessage* message = std::exchange(exchange.message, nullptr);
  if (exchange.wrote_id) g_signal_handler_disconnect(message, std::exchange(exchange.wrote_id, 0));
  if (exchange.finished_id) g_signal_handler_disconnect(message, std::exchange(exchange.finished_id, 0));
  g_object_unref(message);
}

// Calls fn(exchange) on each emission of signal; the handler holds the exchange until disconnected.
template <void (*fn)(const ExchangeRef&)>
gulong connect(const ExchangeRef& exchange, const char* signal) {
  return g_signal_connect_data(
      exchange->message, signal, G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        const ExchangeRef held = *static_cast<ExchangeRef*>(data);  // disconnecting frees data
        fn(held);
      }),
      new ExchangeRef(exchange), +[](gpointer data, GClosure*) { delete static_cast<ExchangeRef*>(data); },
      G_CONNECT_DEFAULT);
}

void on_finished(const ExchangeRef& exchange) {
  exchange->finished = true;
  release(*exchange);
}

void append(SoupServerMessage* message, Body part) {
  auto* body = new Body(std::move(part));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<Body*>(p); }, body);
  soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
  g_bytes_unref(bytes);
}

// The rest of a streamed body cannot be read: once the parts before are written, end the
// connection rather than leave the client waiting for bytes that will not come. A write on the
// shut socket fails, which makes libsoup close the connection and finish the message; the byte
// written never leaves.
void cut(const ExchangeRef& exchange) {
  exchange->failed = true;
  if (exchange->finished || !exchange->message || exchange->queued > 0) return;
  if (exchange->wrote_id) g_signal_handler_disconnect(exchange->message, std::exchange(exchange->wrote_id, 0));
  if (GSocket* socket = soup_server_message_get_socket(exchange->message))
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  append(exchange->message, Body(1, 0));
  soup_server_message_unpause(exchange->message);
}

void deliver(const ExchangeRef& exchange, std::optional<Body> part);

// Reads the next part on the pool when the client has taken enough of the ones before it.
void pump(const ExchangeRef& exchange) {
  if (exchange->finished || exchange->failed || exchange->reading || exchange->unread == 0 ||
      exchange->queued >= kQueuedParts)
    return;
  exchange->reading = true;
  try {
    run_blocking([exchange] {
      try {
        std::optional<Body> part;
        try {
          part = exchange->stream->next();
        } catch (...) {
          part.reset();
        }
        invoke_on_main_loop([exchange, part = std::move(part)]() mutable { deliver(exchange, std::move(part)); });
      } catch (...) {
        // No room to hand the part over; the client sees its connection stall until it leaves.
      }
    });
  } catch (const std::bad_alloc&) {
    exchange->reading = false;
    cut(exchange);
  }
}

void deliver(const ExchangeRef& exchange, std::optional<Body> part) {
  exchange->reading = false;
  if (exchange->finished || !exchange->message) return;  // the client has gone: the part is dropped
  if (!part || part->empty() || part->size() > exchange->unread) {
    cut(exchange);
    return;
  }
  exchange->unread -= part->size();
  ++exchange->queued;
  append(exchange->message, std::move(*part));
  soup_server_message_unpause(exchange->message);
  pump(exchange);
}

void on_wrote_chunk(const ExchangeRef& exchange) {
  --exchange->queued;
  if (exchange->failed)
    cut(exchange);
  else
    pump(exchange);
}

// A reply on its way from a serving thread to the main thread.
struct PendingReply {
  ExchangeRef exchange;
  HttpResponse response;
};

gboolean finish_on_main_thread(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  const ExchangeRef& exchange = pending->exchange;
  if (exchange->finished) return G_SOURCE_REMOVE;  // the client has gone
  SoupServerMessage* message = exchange->message;
  HttpResponse& response = pending->response;
  soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (response.stream) {
    // Parts written are let go at once, and the message is kept until libsoup finishes it.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    exchange->stream = std::move(response.stream);
    exchange->unread = exchange->stream->length();
    if (soup_server_message_get_method(message) != SOUP_METHOD_HEAD) {
      exchange->wrote_id = connect<on_wrote_chunk>(exchange, "wrote-chunk");
      pump(exchange);
    }
    // libsoup writes the headers, then waits for the parts as they come.
    soup_server_message_unpause(message);
    return G_SOURCE_REMOVE;
  }
  if (!response.body.empty()) {
    auto* body = new (std::nothrow) Body(std::move(response.body));
    if (body) {
      GBytes* bytes = g_bytes_new_with_free_func(
          body->data(), body->size(), [](gpointer p) { delete static_cast<Body*>(p); }, body);
      soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
      g_bytes_unref(bytes);
    } else {
      soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    }
  }
  soup_server_message_unpause(message);
  release(*exchange);
  return G_SOURCE_REMOVE;
}

bool key_matches(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;  // no early exit: the comparison takes the same time for any wrong key
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

void on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
  const Mirror& mirror = *static_cast<Mirror*>(data);
  GUri* uri = soup_server_message_get_uri(message);
  const std::string_view path = g_uri_get_path(uri);  // still percent-encoded

  // "/" KEY "/" and then the path the media server reads.
  const std::size_t rest_at = mirror.key.size() + 2;
  if (path.size() < rest_at || path[0] != '/' || path[rest_at - 1] != '/' ||
      !key_matches(path.substr(1, mirror.key.size()), mirror.key)) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }

  HttpRequest request;
  request.method = soup_server_message_get_method(message);
  char* whole = g_uri_to_string(uri);
  request.uri = whole;
  g_free(whole);
  request.path = "/" + std::string(path.substr(rest_at));
  SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
  soup_message_headers_foreach(
      in,
      [](const char* name, const char* value, gpointer list) {
        static_cast<HeaderList*>(list)->emplace_back(name, value);
      },
      &request.headers);
  // Ranges are the media server's to decide; left in place, libsoup would cut a 200 reply to a
  // range that server chose to ignore.
  soup_message_headers_remove(in, "Range");

  soup_server_message_pause(message);
  auto exchange = std::make_shared<Exchange>();
  exchange->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  exchange->finished_id = connect<on_finished>(exchange, "finished");
  try {
    mirror.handler(std::move(request), [exchange](HttpResponse response) {
      g_main_context_invoke(nullptr, finish_on_main_thread, new PendingReply{exchange, std::move(response)});
    });
  } catch (...) {
    // The handler took nothing on: answer here.
    soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    soup_server_message_unpause(message);
    release(*exchange);
  }
}

// Called from C: an exception must end here (before the request was paused), failing only it.
void on_request_contained(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                          gpointer data) {
  try {
    on_request(server, message, path, query, data);
  } catch (...) {
    soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
  }
}

}  // namespace

std::string start_loopback_mirror(SchemeHandler handler) {
  auto found = random_key(16);
  if (!found) return "";
  const std::string key = *found;

  // Raw paths: the path is decoded by the media server alone; libsoup would turn the "%2F" of the
  // one encoded component into "/" first.
  auto* server = static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
  if (!server) return "";
  auto* mirror = new Mirror{std::move(handler), key};
  soup_server_add_handler(server, nullptr, on_request_contained, mirror,
                          [](gpointer p) { delete static_cast<Mirror*>(p); });
  GError* error = nullptr;
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    g_clear_error(&error);
    g_object_unref(server);
    return "";
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) {
    g_object_unref(server);
    return "";
  }
  // The listener serves for the rest of the process's life; the server is never released.
  return "http://127.0.0.1:" + std::to_string(port) + "/" + key + "/";
}

}  // namespace vantrel::shell::gtk
