// The loopback media listener: a scheme handler served over HTTP on 127.0.0.1 for the video player.
#include "shell/loopback.h"
#include "base/random_key.h"

#include <libsoup/soup.h>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::shell::gtk {

namespace {

struct Mirror {
  SchemeHandler handler;
  std::string key;
};

// A reply on its way from a serving thread to the main thread.
struct PendingReply {
  SoupServerMessage* message;  // holds a reference
  HttpResponse response;
};

gboolean finish_on_main_thread(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  SoupServerMessage* message = pending->message;
  HttpResponse& response = pending->response;
  // If the client has gone meanwhile, these only touch a finished message, which is harmless.
  soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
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
  g_object_unref(message);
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
  g_object_ref(message);
  try {
    mirror.handler(std::move(request), [message](HttpResponse response) {
      g_main_context_invoke(nullptr, finish_on_main_thread, new PendingReply{message, std::move(response)});
    });
  } catch (...) {
    // The handler took nothing on: answer here.
    soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    soup_server_message_unpause(message);
    g_object_unref(message);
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
