// Loaded into the web process. The file commands (read_range, path_exists, export_file) run here
// on the core's own command code: no trip through the window, and a read lands straight in the
// page's buffer. Every other call goes to the window as a user message; its raw replies reach the
// page through a memory file, never through the IPC pipe or as text.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json_parts.h"
#include "commands/dispatch.h"
#include "commands/file_ops.h"
#include "commands/range_read.h"
#include "commands/task_pool.h"
#include "protocol/page_call.h"
#include "shell/bridge_messages.h"
#include "shell/main_loop.h"

namespace {

using vantrel::Reply;
using namespace vantrel::shell::gtk;

std::string run_key;  // this run's bridge key, handed over by the window at start
std::thread::id main_thread;

constexpr const char* kUnreadableReply = "the reply could not be read";

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
  ~Pending() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

void settle(JSCValue* fn, JSCValue* value) {
  JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (r) g_object_unref(r);
}

void reject_with(Pending* p, const char* text) {
  gchar* valid = g_utf8_make_valid(text, -1);
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(p->reject), valid);
  g_free(valid);
  settle(p->reject, v);
  g_object_unref(v);
}

void resolve_with(Pending* p, JSCValue* value) { settle(p->resolve, value); }

// A large fresh buffer is faulted in page by page as it fills, which costs more than the copy
// itself; huge pages cut the faults five hundredfold. Only a hint: the buffer stays the engine's.
void prefer_huge_pages(void* data, guint64 size) {
  constexpr std::uintptr_t kHugePage = 2u << 20;
  auto addr = reinterpret_cast<std::uintptr_t>(data);
  auto begin = (addr + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (addr + size) & ~(kHugePage - 1);
  if (end > begin) madvise(static_cast<char*>(data) + (begin - addr), end - begin, MADV_HUGEPAGE);
}

// The engine keeps ArrayBuffer memory in its own cage (outside memory aborts the process), so
// every buffer the page gets is made by the engine and filled in place.
JSCValue* new_array_buffer(JSCContext* ctx, guint64 size) {
  JSCValue* array = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, size);
  JSCValue* buffer = array && jsc_value_is_typed_array(array) ? jsc_value_typed_array_get_buffer(array) : nullptr;
  if (array) g_object_unref(array);
  if (!buffer) jsc_context_clear_exception(ctx);  // a RangeError when the engine has no room
  return buffer;
}

guint8* buffer_data(JSCValue* buffer) { return static_cast<guint8*>(jsc_value_array_buffer_get_data(buffer, nullptr)); }

// The page's buffer for a window reply, filled from the message or the memory file.
JSCValue* array_buffer_from(JSCContext* ctx, WebKitUserMessage* reply, guint64 size, GVariant* inline_bytes,
                            GError** error) {
  JSCValue* buffer = new_array_buffer(ctx, size);
  if (!buffer) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "no memory for the reply");
    return nullptr;
  }
  if (size == 0) return buffer;
  auto* data = reinterpret_cast<char*>(buffer_data(buffer));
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
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(saved), vantrel::system_error_text(saved).c_str());
      close(fd);
      g_object_unref(buffer);
      return nullptr;
    }
    done += static_cast<guint64>(n);
  }
  close(fd);
  return buffer;
}

// A long JSON reply's text where it lies in the window's memory file: size bytes of text and its
// ending NUL.
class MappedText {
 public:
  static std::unique_ptr<MappedText> open(WebKitUserMessage* reply, guint64 size, GError** error);
  ~MappedText() { munmap(at_, size_ + 1); }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;
  const char* c_str() const { return static_cast<const char*>(at_); }
  std::string_view view() const { return {c_str(), size_}; }

 private:
  MappedText(void* at, std::size_t size) : at_(at), size_(size) {}
  void* at_;
  std::size_t size_;
};

std::unique_ptr<MappedText> MappedText::open(WebKitUserMessage* reply, guint64 size, GError** error) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  const int fd = fds && g_unix_fd_list_get_length(fds) > 0 ? g_unix_fd_list_get(fds, 0, error) : -1;
  if (fd < 0) {
    if (error && !*error) g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the reply carried no data");
    return nullptr;
  }
  // A mapping past the file's end would fault when read: measure first.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<guint64>(st.st_size) < size + 1) {
    close(fd);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the reply's data was cut short");
    return nullptr;
  }
  void* text = mmap(nullptr, size + 1, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) {
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(errno), vantrel::system_error_text(errno).c_str());
    return nullptr;
  }
  auto mapped = std::unique_ptr<MappedText>(new MappedText(text, size));
  if (mapped->c_str()[size] != '\0') {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, kUnreadableReply);
    return nullptr;
  }
  return mapped;
}

// A reply up to this long is read in one go. A longer array (a card's scan: 18 MB for 100,000
// files) is read in parts of about kReplyPartBytes, each in its own task: read whole, it held
// the page's thread for 140-220 ms.
constexpr guint64 kReplyWholeUpTo = 1 << 20;
constexpr std::size_t kReplyPartBytes = 512 << 10;

// Takes the parts from the page's thread one task at a time: next() gives each part's elements,
// null at the end, or a failure text. Made before any page script runs, so it uses the engine's
// own MessageChannel and concat whatever a script changes later.
constexpr const char* kPartsReaderScript = R"JS((function (MessageChannel, concat) {
  return function (next, resolve, reject) {
    var parts = [], channel = new MessageChannel();
    function step() {
      var part = next();
      if (part === null || typeof part === 'string') {
        channel.port1.close();
        if (part === null) resolve(concat.apply([], parts)); else reject(part);
        return;
      }
      parts.push(part);
      channel.port2.postMessage(0);
    }
    channel.port1.onmessage = step;
    step();
  };
})(MessageChannel, Array.prototype.concat))JS";

JSCValue* parts_reader = nullptr;  // made for each page, let go when the page goes

struct PartsReading {
  std::unique_ptr<MappedText> text;
  vantrel::JsonArrayParts parts;
  std::string part;
};

JSCValue* next_part(PartsReading* r) {
  JSCContext* ctx = jsc_context_get_current();
  bool failed = !r->text;
  if (!failed && r->parts.next(r->part)) {
    if (JSCValue* v = jsc_value_new_from_json(ctx, r->part.c_str())) return v;
    jsc_context_clear_exception(ctx);
    failed = true;
  }
  failed = failed || r->parts.failed();
  r->text.reset();  // given out: the mapping goes now, the reading when the engine lets go of it
  r->part = std::string();
  return failed ? jsc_value_new_string(ctx, kUnreadableReply) : jsc_value_new_null(ctx);
}

void end_parts_reading(gpointer r) { delete static_cast<PartsReading*>(r); }

// Whether the reply is being read in parts, to settle the call when they are all read.
bool read_in_parts(JSCContext* ctx, std::unique_ptr<MappedText>& text, Pending* p) {
  if (!parts_reader || jsc_value_get_context(parts_reader) != ctx) return false;
  vantrel::JsonArrayParts parts(text->view(), kReplyPartBytes);
  if (!parts.is_array()) return false;
  auto* reading = new PartsReading{std::move(text), parts, {}};
  JSCValue* next =
      jsc_value_new_function(ctx, nullptr, G_CALLBACK(next_part), reading, end_parts_reading, JSC_TYPE_VALUE, 0);
  JSCValue* r = jsc_value_function_call(parts_reader, JSC_TYPE_VALUE, next, JSC_TYPE_VALUE, p->resolve, JSC_TYPE_VALUE,
                                        p->reject, G_TYPE_NONE);
  if (r) {
    g_object_unref(r);
  } else {
    jsc_context_clear_exception(ctx);
    reject_with(p, kUnreadableReply);
  }
  g_object_unref(next);
  return true;
}

// ---- the file commands, answered here ---------------------------------------------------------

// Reads up to this size are placed at once on the page's thread when memory holds their bytes:
// that costs less than handing them to a worker and back. Anything that could wait on a device
// (an open the caches cannot answer, bytes still on the card) goes to the core's pool, and so do
// larger reads.
constexpr guint64 kReadHereUpTo = 1 << 20;

// An open that has not ended by then fails its read: a file that never opens (a stalled network
// mount) must not hold up the page's work on it for ever.
constexpr guint kOpenDeadlineMs = 1000;
constexpr const char* kOpenTooLongText = "the file did not open within a second";

// The bytes a read placed, or its failure text.
struct Placed {
  guint64 got = 0;
  std::string error;
};

// A JSON text that is a string of printable ASCII with nothing escaped in it.
bool is_plain_json_text(const std::string& json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < json.size(); ++i)
    if (json[i] < 0x20 || json[i] > 0x7E || json[i] == '"' || json[i] == '\\') return false;
  return true;
}

void settle_reply(Pending* p, Reply reply) {
  JSCContext* ctx = jsc_value_get_context(p->resolve);
  switch (reply.kind) {
    case Reply::Kind::Json: {
      // A plain text ("copied", once per copied file) needs no trip through the JSON reader.
      JSCValue* v = nullptr;
      if (is_plain_json_text(reply.text)) {
        GBytes* inner = g_bytes_new(reply.text.data() + 1, reply.text.size() - 2);
        v = jsc_value_new_string_from_bytes(ctx, inner);
        g_bytes_unref(inner);
      } else {
        v = jsc_value_new_from_json(ctx, reply.text.c_str());
      }
      if (v) {
        resolve_with(p, v);
        g_object_unref(v);
      } else {
        reject_with(p, kUnreadableReply);
      }
      break;
    }
    case Reply::Kind::Bytes: {
      JSCValue* buffer = new_array_buffer(ctx, reply.bytes.size());
      if (!buffer) {
        reject_with(p, "no memory for the reply");
        break;
      }
      if (!reply.bytes.empty()) std::memcpy(buffer_data(buffer), reply.bytes.data(), reply.bytes.size());
      resolve_with(p, buffer);
      g_object_unref(buffer);
      break;
    }
    case Reply::Kind::Error: reject_with(p, reply.text.c_str()); break;
  }
  delete p;
}

// Settles the call with the command's one reply: at once on the page's thread, else back on it.
vantrel::Responder responder_for(Pending* p) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [p, answered](Reply reply) {
    if (answered->exchange(true)) return;
    if (std::this_thread::get_id() == main_thread) return settle_reply(p, std::move(reply));
    vantrel::shell::gtk::invoke_on_main_loop(
        [p, reply = std::move(reply)]() mutable { settle_reply(p, std::move(reply)); });
  };
}

// Hands buffer (size bytes, got of them filled) to the page, cut to what came when the file
// shrank during the read.
void resolve_read(Pending* p, JSCValue* buffer, guint64 size, const Placed& placed) {
  if (!placed.error.empty()) {
    reject_with(p, placed.error.c_str());
  } else if (placed.got == size) {
    resolve_with(p, buffer);
  } else if (JSCValue* shorter = new_array_buffer(jsc_value_get_context(p->resolve), placed.got)) {
    if (placed.got) std::memcpy(buffer_data(shorter), buffer_data(buffer), placed.got);
    resolve_with(p, shorter);
    g_object_unref(shorter);
  } else {
    reject_with(p, "no memory for the reply");
  }
  g_object_unref(buffer);
  delete p;
}

// A large read is split into parts read side by side: filling fresh memory is mostly the
// system's page work, which runs on as many cores as there are parts.
constexpr guint64 kPartSize = 8 << 20;
constexpr guint64 kMostParts = 8;

// The parts of one read, settled by whichever part ends last.
struct PartedRead {
  std::shared_ptr<vantrel::RangeRead> read;
  Pending* p;
  JSCValue* buffer;
  guint64 size, part;
  std::vector<Placed> placed;
  std::atomic<std::size_t> left;

  // What the parts placed, up to the first short one: past it the file had ended.
  Placed total() const {
    Placed all;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      if (!placed[i].error.empty()) return Placed{0, placed[i].error};
      all.got += placed[i].got;
      if (placed[i].got < std::min(part, size - i * part)) break;
    }
    return all;
  }
};

void read_in_parts(vantrel::RangeRead&& opened, Pending* p, JSCValue* buffer, guint64 size) {
  guint8* data = buffer_data(buffer);
  // The buffer stays the engine's and is held here until settled; the page cannot see it before.
  prefer_huge_pages(data, size);
  const guint64 count = std::min(kMostParts, (size + kPartSize - 1) / kPartSize);
  const guint64 part = (size + count - 1) / count;
  auto parts = std::make_shared<PartedRead>();
  parts->read = std::make_shared<vantrel::RangeRead>(std::move(opened));
  parts->p = p;
  parts->buffer = buffer;
  parts->size = size;
  parts->part = part;
  parts->placed.resize(count);
  parts->left = count;
  for (std::size_t i = 0; i < count; ++i) {
    vantrel::run_task(
        "read_range",
        [parts, data, i] {
          auto got = parts->read->part_into(data, i * parts->part, parts->part);
          parts->placed[i] = got.ok() ? Placed{got.value(), {}} : Placed{0, got.error()};
          return Reply::json(nullptr);
        },
        [parts, i](const Reply& reply) {
          if (reply.kind == Reply::Kind::Error) parts->placed[i] = Placed{0, reply.text};
          if (parts->left.fetch_sub(1) != 1) return;
          vantrel::shell::gtk::invoke_on_main_loop(
              [parts] { resolve_read(parts->p, parts->buffer, parts->size, parts->total()); });
        });
  }
}

// The bytes from placed on, read on a worker; the call is settled back on the page's thread.
void read_rest(vantrel::RangeRead&& opened, Pending* p, JSCValue* buffer, guint64 size, guint64 placed) {
  auto read = std::make_shared<vantrel::RangeRead>(std::move(opened));
  guint8* data = buffer_data(buffer);
  vantrel::run_blocking([read, p, buffer, data, size, placed] {
    Placed all;
    try {
      auto got = read->part_into(data, placed, size - placed);
      all = got.ok() ? Placed{placed + got.value(), {}} : Placed{0, got.error()};
    } catch (const std::exception& e) {
      all = Placed{0, vantrel::task_failure_text("read_range", e.what())};
    }
    vantrel::shell::gtk::invoke_on_main_loop([p, buffer, size, all] { resolve_read(p, buffer, size, all); });
  });
}

// A regular file, opened: its bytes into a buffer of the page's engine, at once as far as memory
// holds them.
void read_opened(vantrel::RangeRead&& opened, Pending* p) {
  const guint64 size = opened.size();
  JSCValue* buffer = new_array_buffer(jsc_value_get_context(p->resolve), size);
  if (!buffer) return settle_reply(p, Reply::error("no memory for the reply"));
  if (size > kReadHereUpTo) return read_in_parts(std::move(opened), p, buffer, size);
  const guint64 placed = opened.cached_part_into(buffer_data(buffer), 0, size);
  if (placed == size) return resolve_read(p, buffer, size, Placed{size, {}});
  read_rest(std::move(opened), p, buffer, size, placed);
}

// An open that may wait, on a worker, raced against the deadline: whichever ends first settles
// the call. A late open is closed where it ends.
struct Opening {
  enum State { kOpening, kOpened, kTooLong };
  Pending* p;
  std::atomic<int> state{kOpening};
  guint deadline = 0;  // the timer's source, on the page's thread
};

// On a worker, where nothing may leave by throwing.
vantrel::Result<vantrel::RangeRead> open_range(const vantrel::RangeArgs& range) {
  try {
    return vantrel::RangeRead::open(range.path, range.start, range.len);
  } catch (const std::exception& e) {
    return vantrel::fail(vantrel::task_failure_text("read_range", e.what()));
  }
}

void open_off_thread(const vantrel::RangeArgs& range, Pending* p) {
  auto opening = std::make_shared<Opening>();
  opening->p = p;
  opening->deadline = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kOpenDeadlineMs,
      +[](gpointer data) -> gboolean {
        Opening& o = **static_cast<std::shared_ptr<Opening>*>(data);
        o.deadline = 0;
        int expected = Opening::kOpening;
        if (o.state.compare_exchange_strong(expected, Opening::kTooLong))
          settle_reply(o.p, Reply::error(kOpenTooLongText));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Opening>(opening),
      +[](gpointer data) { delete static_cast<std::shared_ptr<Opening>*>(data); });
  vantrel::run_blocking([opening, range] {
    auto opened = std::make_shared<vantrel::Result<vantrel::RangeRead>>(open_range(range));
    int expected = Opening::kOpening;
    if (!opening->state.compare_exchange_strong(expected, Opening::kOpened)) return;  // too late: closed here
    vantrel::shell::gtk::invoke_on_main_loop([opening, opened, range] {
      if (opening->deadline) g_source_remove(opening->deadline);
      opening->deadline = 0;
      Pending* p = opening->p;
      if (!opened->ok()) return settle_reply(p, Reply::error(opened->error()));
      if (opened->value().regular()) return read_opened(std::move(opened->value()), p);
      // A folder, device or pipe: read as a stream, with the ordinary failures.
      vantrel::run_task(
          "read_range",
          [opened, range] {
            auto bytes = vantrel::read_opened_range(opened->value(), range.start, range.len);
            return bytes.ok() ? Reply::raw(std::move(bytes.value())) : Reply::error(bytes.error());
          },
          responder_for(p));
    });
  });
}

void read_range_here(const nlohmann::json& args, Pending* p) {
  auto range = vantrel::read_range_args(args);
  if (!range.ok()) return settle_reply(p, Reply::error(range.error()));
  if (auto opened = vantrel::RangeRead::open_at_once(range.value().path, range.value().start, range.value().len))
    return read_opened(std::move(*opened), p);
  open_off_thread(range.value(), p);
}

// "linked", the answer to nearly every call of a linked export, made once per page: a new string
// for each answer costs as much as the rest of the reply. Let go when the page goes.
JSCValue* linked_value = nullptr;

JSCValue* linked_text(JSCContext* ctx) {
  if (!linked_value || jsc_value_get_context(linked_value) != ctx) {
    g_clear_object(&linked_value);
    linked_value = jsc_value_new_string(ctx, "linked");
  }
  return linked_value;
}

// A link takes one call of the system's and is made at once; only a copy may go to a worker.
void export_here(const std::string& cmd, const nlohmann::json& args, Pending* p) {
  auto call = vantrel::export_file_args(args);
  if (!call.ok()) return settle_reply(p, Reply::error(call.error()));
  auto linked = vantrel::link_export_file(call.value());
  if (!linked.ok()) return settle_reply(p, Reply::error(linked.error()));
  if (linked.value()) {  // "linked"
    resolve_with(p, linked_text(jsc_value_get_context(p->resolve)));
    delete p;
    return;
  }
  if (vantrel::finishes_at_once(cmd, args))
    vantrel::run_command_here(cmd, args, responder_for(p));
  else
    vantrel::dispatch_command(cmd, args, responder_for(p));
}

// The window's checks, in the window's order: the run's key, then the page's address.
void run_here(WebKitWebPage* page, const nlohmann::json& body, const std::string& cmd, Pending* p) {
  if (!vantrel::carries_key(body, run_key)) return settle_reply(p, Reply::error(std::string(vantrel::kNoKeyText)));
  if (!vantrel::is_app_page(webkit_web_page_get_uri(page)))
    return settle_reply(p, Reply::error(std::string(vantrel::kNotAppPageText)));
  nlohmann::json args = vantrel::call_args(body);
  try {
    if (cmd == "read_range") return read_range_here(args, p);
    if (cmd == "export_file") return export_here(cmd, args, p);
    if (vantrel::finishes_at_once(cmd, args))
      vantrel::run_command_here(cmd, args, responder_for(p));
    else
      vantrel::dispatch_command(cmd, args, responder_for(p));
  } catch (const std::exception& e) {
    // A fault in one call fails that call; the page and its process go on.
    settle_reply(p, Reply::error(vantrel::task_failure_text(cmd, e.what())));
  }
}

// ---- everything else, through the window ------------------------------------------------------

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
    if (std::strcmp(kind, kReplyJson) == 0) {
      // A JSON reply with a size came in a memory file.
      JSCValue* v = nullptr;
      bool in_parts = false;
      if (size == 0) {
        v = jsc_value_new_from_json(ctx, text);
      } else if (auto mapped = MappedText::open(reply, size, &error)) {
        in_parts = size > kReplyWholeUpTo && read_in_parts(ctx, mapped, p);
        if (!in_parts) v = jsc_value_new_from_json(ctx, mapped->c_str());
      }
      if (v) {
        settle(p->resolve, v);
        g_object_unref(v);
      } else if (!in_parts) {  // the parts reader settles the call itself
        jsc_context_clear_exception(ctx);
        reject_with(p, error ? error->message : kUnreadableReply);
      }
    } else if (std::strcmp(kind, kReplyBytes) == 0 && inline_bytes) {
      JSCValue* buffer = array_buffer_from(ctx, reply, size, inline_bytes, &error);
      if (buffer) {
        settle(p->resolve, buffer);
        g_object_unref(buffer);
      } else {
        reject_with(p, error ? error->message : kUnreadableReply);
      }
    } else {
      reject_with(p, kind[0] ? text : "the window sent an unreadable reply");
    }
    if (inline_bytes) g_variant_unref(inline_bytes);
    g_object_unref(reply);
  }
  if (error) g_error_free(error);
  delete p;
}

// send(bodyText, resolve, reject)
void native_send(GPtrArray* args, gpointer page) {
  if (args->len < 3) return;
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* p = new Pending{JSC_VALUE(g_object_ref(g_ptr_array_index(args, 1))),
                        JSC_VALUE(g_object_ref(g_ptr_array_index(args, 2)))};
  char* text = jsc_value_to_string(body);
  if (!run_key.empty()) {
    auto parsed = vantrel::parse_call_body(text ? text : "");
    if (parsed && vantrel::call_field(*parsed, "route") == "invoke") {
      std::string cmd = vantrel::call_field(*parsed, "cmd");
      if (vantrel::is_file_command(cmd)) {
        g_free(text);
        run_here(WEBKIT_WEB_PAGE(page), *parsed, cmd, p);
        return;
      }
    }
  }
  WebKitUserMessage* message = webkit_user_message_new(kCallMessage, g_variant_new_take_string(text));
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, on_reply, p);
}

void window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_clear_object(&linked_value);  // it holds the page that goes
  g_clear_object(&parts_reader);
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  parts_reader = jsc_context_evaluate(ctx, kPartsReaderScript, -1);
  JSCValue* fn = jsc_value_new_function_variadic(ctx, nullptr, G_CALLBACK(native_send), page, nullptr, G_TYPE_NONE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // The bridge script takes it and removes it before any page script runs.
  jsc_value_object_define_property_data(global, "__vantrelSend", JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

// The window hands over this run's key; without it every call goes to the window.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  main_thread = std::this_thread::get_id();
  auto* v = const_cast<GVariant*>(data);
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(s)"))) {
    const char* key = nullptr;
    g_variant_get(v, "(&s)", &key);
    run_key = key ? key : "";
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   nullptr);
}
