// The folder scan: the walk below a folder, the status queries beside it, and the reply's JSON.
#include "commands/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

// A JSON string as the library writes it with non-ASCII left as it is: the quotation mark,
// the backslash and control characters escaped, everything else unchanged.
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.substr(run));
  out += '"';
}

constexpr long kNanosPerSecond = 1000000000;
constexpr long kNanosPerMilli = 1000000;

double mtime_ms(const struct stat& st) {
  const timespec& t = st.st_mtim;
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= kNanosPerSecond) return 0;
  const std::int64_t whole_ms = static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / kNanosPerMilli;
  return static_cast<double>(whole_ms);
}

// One folder being walked. A listing is either open (dir) or, once read ahead to stay within
// the limit of open listings, held in memory (ahead).
struct Listing {
  DIR* dir = nullptr;
  std::vector<std::pair<std::string, unsigned char>> ahead;
  std::size_t next = 0;
  std::string path;       // bytes, for the file system
  std::string path_text;  // the same as text
  std::string rel;        // label and components below the start
  bool text_is_bytes = true;

  bool next_entry(std::string& name, unsigned char& type) {
    if (!dir) {
      if (next == ahead.size()) return false;
      name = std::move(ahead[next].first);
      type = ahead[next].second;
      ++next;
      return true;
    }
    while (dirent* d = ::readdir(dir)) {
      if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) continue;
      name = d->d_name;
      type = d->d_type;
      return true;
    }
    close();  // the end, or a listing error: either way nothing more comes from it
    return false;
  }

  void read_ahead() {
    std::string name;
    unsigned char type;
    std::vector<std::pair<std::string, unsigned char>> rest;
    while (next_entry(name, type)) rest.emplace_back(std::move(name), type);
    ahead = std::move(rest);
    next = 0;
  }

  void close() {
    if (dir) ::closedir(dir);
    dir = nullptr;
  }

  // Status of a child entry without following links.
  Result<struct stat> lstat_child(const std::string& name) const {
    struct stat st;
    const int r = dir ? ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                      : ::lstat(join_path(path, name).c_str(), &st);
    if (r != 0) return fail(errno_text());
    return st;
  }

  Fd open_child_dir(const std::string& name) const {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (dir) return Fd(::openat(::dirfd(dir), name.c_str(), kFlags));
    return Fd(::open(join_path(path, name).c_str(), kFlags));
  }
};

constexpr std::size_t kMaxOpenListings = 10;

// A child's rel: the parent's, "/", and the name with every "\\" made a "/".
std::string child_rel(const std::string& parent_rel, const std::string& name_text) {
  std::string rel;
  rel.reserve(parent_rel.size() + 1 + name_text.size());
  rel += parent_rel;
  rel += '/';
  rel += name_text;
  for (std::size_t i = parent_rel.size(); i < rel.size(); ++i)
    if (rel[i] == '\\') rel[i] = '/';
  return rel;
}

// The status queries of the files found, spread over a few threads while the walk goes on: on
// a card of tens of thousands of files they are most of the scan's time. Results keep the order
// in which the walk found the files.
class StatQueue {
 public:
  StatQueue() = default;
  StatQueue(const StatQueue&) = delete;
  StatQueue& operator=(const StatQueue&) = delete;
  ~StatQueue() { stop(); }

  // fs_path: the file's path bytes when they differ from entry.path (a name that is not UTF-8).
  void add(ScanEntry entry, std::string fs_path) {
    if (!filling_) {
      filling_ = std::make_unique<Batch>();
      filling_->entries.reserve(kBatchSize);
    }
    if (!fs_path.empty()) filling_->raw_paths.emplace_back(filling_->entries.size(), std::move(fs_path));
    filling_->entries.push_back(std::move(entry));
    if (filling_->entries.size() == kBatchSize) submit();
  }

  std::vector<ScanEntry> finish() {
    submit();
    {
      std::lock_guard lock(mutex_);
      walk_done_ = true;
    }
    ready_.notify_all();
    work();  // the walking thread takes its share of what is left
    stop();
    std::size_t count = 0;
    for (auto& batch : batches_)
      count += static_cast<std::size_t>(std::count(batch->found.begin(), batch->found.end(), 1));
    std::vector<ScanEntry> out;
    out.reserve(count);
    for (auto& batch : batches_) {
      for (std::size_t i = 0; i < batch->entries.size(); ++i)
        if (batch->found[i]) out.push_back(std::move(batch->entries[i]));
      batch.reset();  // hand the memory back while the rest is moved
    }
    return out;
  }

 private:
  static constexpr std::size_t kBatchSize = 256;

  struct Batch {
    std::vector<ScanEntry> entries;
    std::vector<std::pair<std::size_t, std::string>> raw_paths;  // by index into entries
    std::vector<char> found;
  };

  void submit() {
    if (!filling_ || filling_->entries.empty()) return;
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(filling_));
      waiting_.push_back(batches_.back().get());
    }
    ready_.notify_one();
    if (workers_.empty()) start_workers();
  }

  void start_workers() {
    unsigned n = std::min(std::max(std::thread::hardware_concurrency(), 2u), 8u) - 1;
    try {
      for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer helpers; the walking thread does the rest in finish().
    }
  }

  static void stat_batch(Batch& batch) {
    batch.found.assign(batch.entries.size(), 0);
    auto raw = batch.raw_paths.begin();
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
      ScanEntry& e = batch.entries[i];
      const std::string* path = &e.path;
      if (raw != batch.raw_paths.end() && raw->first == i) path = &(raw++)->second;
      struct stat st;
      if (::lstat(path->c_str(), &st) != 0) continue;  // vanished since the listing
      e.size = static_cast<std::uint64_t>(st.st_size);
      e.mtime = mtime_ms(st);
      batch.found[i] = 1;
    }
  }

  void work() {
    for (;;) {
      Batch* batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !waiting_.empty() || walk_done_; });
        if (waiting_.empty()) return;
        batch = waiting_.front();
        waiting_.pop_front();
      }
      stat_batch(*batch);
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      walk_done_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  std::unique_ptr<Batch> filling_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Batch*> waiting_;
  bool walk_done_ = false;
  std::vector<std::thread> workers_;
};

class Walk {
 public:
  ~Walk() {
    for (Listing& l : stack_) l.close();
  }

  std::vector<ScanEntry> run(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || !push(std::move(fd), path, path_to_text(path), scan_label(path))) return {};
    std::string name;
    unsigned char type;
    while (!stack_.empty()) {
      Listing& top = stack_.back();
      if (!top.next_entry(name, type)) {
        stack_.pop_back();
        continue;
      }
      if (name[0] == '.') continue;  // hidden, and never entered
      if (type == DT_UNKNOWN) {
        Result<struct stat> st = top.lstat_child(name);
        if (!st) continue;
        type = S_ISDIR(st->st_mode) ? DT_DIR : S_ISREG(st->st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        enter(name);
      } else if (type == DT_REG && has_media_extension(name)) {
        std::string name_text = path_to_text(name);
        std::string fs_path = top.text_is_bytes && name_text == name ? std::string() : join_path(top.path, name);
        stats_.add(ScanEntry{join_path(top.path_text, name_text), child_rel(top.rel, name_text), name_text, 0, 0},
                   std::move(fs_path));
      }
    }
    return stats_.finish();
  }

 private:
  void enter(const std::string& name) {
    if (open_listings() >= kMaxOpenListings) {
      for (Listing& l : stack_)
        if (l.dir) {
          l.read_ahead();
          break;
        }
    }
    const Listing& parent = stack_.back();
    Fd fd = parent.open_child_dir(name);
    if (fd.get() < 0) return;
    std::string name_text = path_to_text(name);
    push(std::move(fd), join_path(parent.path, name), join_path(parent.path_text, name_text),
         child_rel(parent.rel, name_text));
  }

  bool push(Fd fd, std::string path, std::string path_text, std::string rel) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return false;
    fd.release();  // the listing owns it now
    Listing l;
    l.dir = dir;
    l.path = std::move(path);
    l.path_text = std::move(path_text);
    l.rel = std::move(rel);
    l.text_is_bytes = l.path == l.path_text;
    stack_.push_back(std::move(l));
    return true;
  }

  std::size_t open_listings() const {
    std::size_t n = 0;
    for (const Listing& l : stack_) n += l.dir != nullptr;
    return n;
  }

  std::vector<Listing> stack_;
  StatQueue stats_;
};

}  // namespace

std::string scan_label(std::string_view path) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return "Footage";
  return path_to_text(last);
}

bool has_media_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() < 3 || ext.size() > 4) return false;
  char lower[4];
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, ext.size());
  for (std::string_view e : kMediaExtensions)
    if (e == key) return true;
  return false;
}

Result<std::vector<ScanEntry>> walk_media_folder(const std::string& path) {
  struct stat st;
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(kNotAFolderText);
  return Walk().run(path);
}

std::string scan_entries_json(const std::vector<ScanEntry>& entries) {
  // Written directly rather than through a JSON tree: a card holds tens of thousands of files.
  // The bytes are those of the JSON library's compact form (checked by the tests).
  std::string out;
  std::size_t estimate = 2;
  for (const ScanEntry& e : entries) estimate += e.path.size() + e.rel.size() + e.name.size() + 80;
  out.reserve(estimate);
  out += '[';
  for (const ScanEntry& e : entries) {
    if (out.size() > 1) out += ',';
    out += "{\"path\":";
    append_json_string(out, e.path);
    out += ",\"rel\":";
    append_json_string(out, e.rel);
    out += ",\"name\":";
    append_json_string(out, e.name);
    out += ",\"size\":";
    char num[32];
    out.append(num, std::to_chars(num, num + sizeof num, e.size).ptr);
    out += ",\"mtime\":";
    // Whole milliseconds below 10^15 (until the year 33658) print as digits and ".0"; anything
    // else takes the library's own float form.
    if (e.mtime >= 0 && e.mtime < 1e15 && e.mtime == static_cast<double>(static_cast<std::int64_t>(e.mtime))) {
      out.append(num, std::to_chars(num, num + sizeof num, static_cast<std::int64_t>(e.mtime)).ptr);
      out += ".0";
    } else {
      out += nlohmann::json(e.mtime).dump();
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vantrel
