// Loaded into the web process: carries the bridge's calls to the window shell as user messages
// and hands raw replies to the page as ArrayBuffers through a memory file, never through the IPC
// pipe or as text.
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>
#include <gio/gunixfdlist.h>

#include <cstdint>
#include <cstring>

namespace {

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(JSCValue* fn, JSCValue* value) {
  JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (r) g_object_unref(r);
}

void reject_with(Pending* p, const char* text) {
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(p->reject), text);
  settle(p->reject, v);
  g_object_unref(v);
}

// A large fresh buffer is faulted in page by page as it fills, which costs more than the copy
// itself; huge pages cut the faults five hundredfold. Only a hint: the buffer stays the engine's.
void prefer_huge_pages(char* data, guint64 size) {
  constexpr std::uintptr_t huge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The engine keeps ArrayBuffer memory in its own cage (outside memory aborts the process), so
// the page's buffer is made by the engine and filled from the message or the memory file.
JSCValue* array_buffer_from(JSCContext* ctx, WebKitUserMessage* reply, guint64 size, GVariant* inline_bytes,
                            GError** error) {
  char script[64];
  g_snprintf(script, sizeof script, "new ArrayBuffer(%" G_GUINT64_FORMAT ")", size);
  JSCValue* buffer = jsc_context_evaluate(ctx, script, -1);
  if (!buffer || !jsc_value_is_array_buffer(buffer)) {
    if (buffer) g_object_unref(buffer);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "no memory for the reply");
    return nullptr;
  }
  if (size == 0) return buffer;
  auto* data = static_cast<char*>(jsc_value_array_buffer_get_data(buffer, nullptr));
  gsize carried = 0;
  const void* bytes = g_variant_get_fixed_array(inline_bytes, &carried, 1);
  if (carried == size) {
    std::memcpy(data, bytes, size);
    return buffer;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  int fd = fds && g_unix_fd_list_get_length(fds) > 0 ? g_unix_fd_list_get(fds, 0, error) : -1;
  if (fd < 0) {
    if (error && !*error) g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the reply carried no data");
    g_object_unref(buffer);
    return nullptr;
  }
  prefer_huge_pages(data, size);
  guint64 done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = n < 0 ? errno : EIO;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(saved), "%s (os error %d)", g_strerror(saved), saved);
      close(fd);
      g_object_unref(buffer);
      return nullptr;
    }
    done += static_cast<guint64>(n);
  }
  close(fd);
  return buffer;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  JSCContext* ctx = jsc_value_get_context(p->resolve);
  if (!reply) {
    reject_with(p, error ? error->message : "the window did not answer");
  } else {
    const char* kind = "";
    const char* text = "";
    guint64 size = 0;
    GVariant* inline_bytes = nullptr;
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(sstay)")))
      g_variant_get(params, "(&s&st@ay)", &kind, &text, &size, &inline_bytes);
    if (std::strcmp(kind, "json") == 0) {
      JSCValue* v = jsc_value_new_from_json(ctx, text);
      settle(p->resolve, v);
      g_object_unref(v);
    } else if (std::strcmp(kind, "bytes") == 0 && inline_bytes) {
      JSCValue* buffer = array_buffer_from(ctx, reply, size, inline_bytes, &error);
      if (buffer) {
        settle(p->resolve, buffer);
        g_object_unref(buffer);
      } else {
        reject_with(p, error ? error->message : "the reply could not be read");
      }
    } else {
      reject_with(p, kind[0] ? text : "the window sent an unreadable reply");
    }
    if (inline_bytes) g_variant_unref(inline_bytes);
    g_object_unref(reply);
  }
  if (error) g_error_free(error);
  g_object_unref(p->resolve);
  g_object_unref(p->reject);
  delete p;
}

// send(bodyText, resolve, reject)
void native_send(GPtrArray* args, gpointer page) {
  if (args->len < 3) return;
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* p = new Pending{JSC_VALUE(g_object_ref(g_ptr_array_index(args, 1))),
                        JSC_VALUE(g_object_ref(g_ptr_array_index(args, 2)))};
  char* text = jsc_value_to_string(body);
  WebKitUserMessage* message = webkit_user_message_new("vantrel-call", g_variant_new_take_string(text));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_reply, p);
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(native_send), page, nullptr, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // The bridge script takes it and removes it before any page script runs.
  jsc_value_object_define_property_data(global, "__vantrelSend", JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   nullptr);
}
