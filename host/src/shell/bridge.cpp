// The bridge's window side: page calls arrive as user messages from the web-process extension
// and each gets one reply, with large raw replies in a sealed memory file.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/path_text.h"
#include "base/sys.h"
#include "shell/bridge_messages.h"
#include "shell/gtk_app.h"

namespace vantrel::shell::gtk {

namespace {

// Large replies travel to the web process in a memory file, never through the IPC pipe.
Result<int> to_memfd(const void* data, std::size_t size) {
  Fd fd(memfd_create(kReplyMessage, MFD_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text());
  if (Result<void> written = write_all(fd.get(), data, size); !written) return written.failure();
  return fd.release();
}

// Like PendingRequest: the last holder may be a pool thread.
struct PendingMessage {
  WebKitUserMessage* message;
  std::atomic<bool> answered{false};
  explicit PendingMessage(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ~PendingMessage() { unref_on_main_thread(message); }
};

// Replies up to this size ride inside the message itself; larger ones in a memory file.
constexpr std::size_t kInlineBytes = std::size_t{256} * 1024;

void send_reply(const std::shared_ptr<PendingMessage>& pending, Reply reply) {
  // The memory file is filled on the calling thread (a pool thread for reads and scans).
  int fd = -1;
  std::uint64_t size = reply.bytes.size();
  if (reply.kind == Reply::Kind::Bytes && size > kInlineBytes) {
    Result<int> filled = to_memfd(reply.bytes.data(), reply.bytes.size());
    if (filled)
      fd = *filled;
    else
      reply = Reply::error(filled.error());
    reply.bytes = {};
  } else if (reply.kind == Reply::Kind::Json && reply.text.size() > kInlineBytes) {
    // A long JSON text (a card's scan) goes the same way, with the size saying so: as the
    // message's own string it would be copied and checked over and over on the window's thread
    // and in the page's process. Its ending NUL comes along, so it is parsed where it lies.
    if (!g_utf8_validate_len(reply.text.data(), reply.text.size(), nullptr)) reply.text = lossy_utf8(reply.text);
    Result<int> filled = to_memfd(reply.text.c_str(), reply.text.size() + 1);
    if (filled) {
      fd = *filled;
      size = reply.text.size();
      reply.text = {};
    } else {
      reply = Reply::error(filled.error());
    }
  }
  on_main_thread([pending, fd, size, reply = std::move(reply)]() mutable {
    const char* kind = reply.kind == Reply::Kind::Json    ? kReplyJson
                       : reply.kind == Reply::Kind::Bytes ? kReplyBytes
                                                          : kReplyError;
    std::string text = lossy_utf8(reply.text);
    GVariant* inline_bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, reply.bytes.data(), reply.bytes.size(), 1);
    GVariant* params = g_variant_new("(sst@ay)", kind, text.c_str(), static_cast<guint64>(size), inline_bytes);
    WebKitUserMessage* answer;
    if (fd >= 0) {
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes fd
      answer = webkit_user_message_new_with_fd_list(kReplyMessage, params, fds);
      g_object_unref(fds);
    } else {
      answer = webkit_user_message_new(kReplyMessage, params);
    }
    webkit_user_message_send_reply(pending->message, answer);
  });
}

// A responder for a page call that came as a user message from the web process. It never throws:
// a reply that cannot be sent is answered with a short failure instead, if even that can be sent.
Responder call_responder(WebKitUserMessage* message) {
  auto pending = std::make_shared<PendingMessage>(message);
  return [pending](Reply reply) {
    if (pending->answered.exchange(true)) return;
    std::string failed;
    contained("sending a reply", [&] {
      try {
        send_reply(pending, std::move(reply));
      } catch (const std::exception& e) {
        failed = std::string("the reply could not be sent: ") + e.what();
      }
    });
    if (!failed.empty()) contained("sending a reply", [&] { send_reply(pending, Reply::error(failed)); });
  };
}

}  // namespace

gboolean GtkApp::on_user_message(WebKitWebView* v, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kCallMessage) != 0) return FALSE;
  contained("a page call", [&] {
    Responder respond = call_responder(message);
    // Whatever fails in here fails this call alone, with a text for the page.
    try {
      GVariant* params = webkit_user_message_get_parameters(message);
      std::optional<nlohmann::json> body;
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
        body = parse_call_body(g_variant_get_string(params, nullptr));
      if (!body) return respond(Reply::error(std::string(kUnreadableCallText)));
      handle_call(v, *body, respond);
    } catch (const std::exception& e) {
      respond(Reply::error(std::string("the call failed in the window: ") + e.what()));
    }
  });
  return TRUE;
}

}  // namespace vantrel::shell::gtk
