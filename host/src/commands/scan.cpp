// The folder scan: the walk below a folder, the status queries beside it, and the reply's JSON.
#include "commands/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// JSON-escaped as the library writes a string with non-ASCII left as it is: the quotation mark,
// the backslash and control characters escaped, everything else unchanged. With slashes, every
// backslash is written as "/" instead (a rel's components).
void append_json_chars(std::string& out, std::string_view s, bool slashes = false) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += slashes ? "/" : "\\\\"; break;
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
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  append_json_chars(out, s);
  out += '"';
}

// The object's last two fields and its end.
void append_size_and_time(std::string& out, std::uint64_t size, double mtime) {
  out += ",\"size\":";
  char num[32];
  out.append(num, std::to_chars(num, num + sizeof num, size).ptr);
  out += ",\"mtime\":";
  // Whole milliseconds below 10^15 (until the year 33658) print as digits and ".0"; anything
  // else takes the library's own float form.
  if (mtime >= 0 && mtime < 1e15 && mtime == static_cast<double>(static_cast<std::int64_t>(mtime))) {
    out.append(num, std::to_chars(num, num + sizeof num, static_cast<std::int64_t>(mtime)).ptr);
    out += ".0";
  } else {
    out += nlohmann::json(mtime).dump();
  }
  out += '}';
}

// One file's object, its path and rel joined from its folder's as join_path and child_rel join
// them, without making either.
void append_entry_json(std::string& out, std::string_view folder_path, std::string_view folder_rel,
                       std::string_view name, std::uint64_t size, double mtime) {
  out += "{\"path\":\"";
  append_json_chars(out, folder_path);
  if (!folder_path.empty() && folder_path.back() != '/') out += '/';
  append_json_chars(out, name);
  out += "\",\"rel\":\"";
  append_json_chars(out, folder_rel);
  out += '/';
  append_json_chars(out, name, true);
  out += "\",\"name\":";
  append_json_string(out, name);
  append_size_and_time(out, size, mtime);
}

constexpr long kNanosPerSecond = 1000000000;
constexpr long kNanosPerMilli = 1000000;

double mtime_ms(const struct stat& st) {
  const timespec& t = st.st_mtim;
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= kNanosPerSecond) return 0;
  const std::int64_t whole_ms = static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / kNanosPerMilli;
  return static_cast<double>(whole_ms);
}

// A folder's own handle (a place on the path, not a listing), so that the status queries of its
// files look up only their names rather than every folder from the root again. Handles alive at
// once are counted and capped, so that a wide tree cannot use up the process's descriptors.
struct FolderHandle {
  FolderHandle(Fd handle, std::atomic<int>& live) : fd(std::move(handle)), live_(live) {}
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle() { --live_; }
  Fd fd;

 private:
  std::atomic<int>& live_;
};

constexpr int kMostFolderHandles = 64;
constexpr std::size_t kMaxOpenListings = 10;
// Descriptors left to the rest of the process (other commands, the media server) before a walk
// takes any for folder handles.
constexpr long kSpareDescriptors = 64;

// Fills in the pages of fresh memory in one call rather than one fault each, which costs more
// than the copy into them. Only a hint: without it, the pages come as they are written.
void populate(char* data, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kPage - 1) & ~(kPage - 1), end = (at + size) & ~(kPage - 1);
  if (end > begin) ::madvise(data + (begin - at), end - begin, MADV_POPULATE_WRITE);
}

// How many folder handles a walk may hold at once: none unless descriptors are plentiful, so that
// a walk never loses a folder for want of one.
int folder_handle_room() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return 0;
  long open = 0;
  while (dirent* d = ::readdir(fds)) open += d->d_name[0] != '.';
  ::closedir(fds);
  const long cap = limit.rlim_cur == RLIM_INFINITY ? kMostFolderHandles + kSpareDescriptors + open + 10
                                                   : static_cast<long>(limit.rlim_cur);
  const long room = cap - open - static_cast<long>(kMaxOpenListings) - kSpareDescriptors;
  return static_cast<int>(std::clamp<long>(room, 0, kMostFolderHandles));
}

// What the media files of one folder share until they are written out.
struct Folder {
  std::string path_text;                       // the folder's path as text
  std::string rel;                             // label and components below the start
  std::string path;                            // the path's bytes, when they differ from its text
  std::shared_ptr<const FolderHandle> handle;  // released once the files' status is known
};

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
  std::shared_ptr<const Folder> folder;  // what its files share, made for the first of them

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

  // What this folder's files share, made for the first of them; its handle only while the
  // listing is open and fewer than room handles are alive (whole paths are used without one).
  const std::shared_ptr<const Folder>& files_folder(std::atomic<int>& live, int room) {
    if (folder) return folder;
    auto made = std::make_shared<Folder>();
    made->path_text = path_text;
    made->rel = rel;
    if (!text_is_bytes) made->path = path;
    if (dir && live.load() < room) {
      Fd fd(::openat(::dirfd(dir), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (fd.get() >= 0) {
        ++live;
        made->handle = std::make_shared<const FolderHandle>(std::move(fd), live);
      }
    }
    folder = std::move(made);
    return folder;
  }

  Fd open_child_dir(const std::string& name) const {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (dir) return Fd(::openat(::dirfd(dir), name.c_str(), kFlags));
    return Fd(::open(join_path(path, name).c_str(), kFlags));
  }
};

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
// a card of tens of thousands of files they are most of the scan's time. The threads also write
// the reply's text for the files they measured. Results keep the order in which the walk found
// the files.
class StatQueue {
 public:
  explicit StatQueue(bool json) : json_(json) {}
  StatQueue(const StatQueue&) = delete;
  StatQueue& operator=(const StatQueue&) = delete;
  ~StatQueue() { stop(); }

  // A file of folder, by its name's text; bytes: the name's bytes when they differ from it.
  void add(const std::shared_ptr<const Folder>& folder, std::string name, std::string bytes) {
    if (!filling_) {
      filling_ = std::make_unique<Batch>();
      filling_->files.reserve(kBatchSize);
    }
    Batch& b = *filling_;
    if (b.folders.empty() || b.folders.back().folder != folder)
      b.folders.push_back(Run{b.files.size(), folder, folder->handle});
    if (!bytes.empty()) b.raw.emplace_back(b.files.size(), std::move(bytes));
    b.files.push_back(File{std::move(name), 0, 0, false});
    if (b.files.size() == kBatchSize) submit();
  }

  std::atomic<int>& live_handles() { return live_handles_; }

  // The entries found, in walk order (without json).
  std::vector<ScanEntry> entries() {
    finish();
    std::vector<ScanEntry> out;
    for (auto& batch : batches_) {
      auto run = batch->folders.begin();
      const Folder* folder = nullptr;
      for (std::size_t i = 0; i < batch->files.size(); ++i) {
        if (run != batch->folders.end() && run->from == i) folder = (run++)->folder.get();
        File& f = batch->files[i];
        if (!f.found) continue;
        out.push_back(ScanEntry{join_path(folder->path_text, f.name), child_rel(folder->rel, f.name), std::move(f.name),
                                f.size, f.mtime});
      }
      batch.reset();  // hand the memory back while the rest is moved
    }
    return out;
  }

  // The reply's JSON array (with json).
  std::string json() {
    finish();
    std::size_t size = 2;
    for (const auto& batch : batches_) size += batch->json.size() + 1;
    std::string out;
    out.reserve(size);
    populate(out.data(), size);
    out += '[';
    for (auto& batch : batches_) {
      if (batch->json.empty()) continue;
      if (out.size() > 1) out += ',';
      out += batch->json;
      batch.reset();
    }
    out += ']';
    return out;
  }

 private:
  static constexpr std::size_t kBatchSize = 256;

  struct File {
    std::string name;  // text
    std::uint64_t size;
    double mtime;
    bool found;
  };
  // From file index from on, the files are folder's; found through handle, or without one by
  // their whole paths.
  struct Run {
    std::size_t from;
    std::shared_ptr<const Folder> folder;
    std::shared_ptr<const FolderHandle> handle;
  };
  struct Batch {
    std::vector<File> files;
    std::vector<Run> folders;
    std::vector<std::pair<std::size_t, std::string>> raw;  // the name's bytes, by index into files
    std::string json;                                      // the found files' objects, comma-separated (with json)
  };

  void finish() {
    submit();
    {
      std::lock_guard lock(mutex_);
      walk_done_ = true;
    }
    ready_.notify_all();
    work();  // the walking thread takes its share of what is left
    stop();
  }

  void submit() {
    if (!filling_ || filling_->files.empty()) return;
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

  void stat_batch(Batch& batch) const {
    auto raw = batch.raw.begin();
    auto run = batch.folders.begin();
    const Run* in = nullptr;
    std::string whole;  // a whole path, for files without a handle
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
      if (run != batch.folders.end() && run->from == i) in = &*run++;
      File& f = batch.files[i];
      const std::string* bytes = &f.name;
      if (raw != batch.raw.end() && raw->first == i) bytes = &(raw++)->second;
      struct stat st;
      int r;
      if (in->handle) {
        r = ::fstatat(in->handle->fd.get(), bytes->c_str(), &st, AT_SYMLINK_NOFOLLOW);
      } else {
        whole = join_path(in->folder->path.empty() ? in->folder->path_text : in->folder->path, *bytes);
        r = ::lstat(whole.c_str(), &st);
      }
      if (r != 0) continue;  // vanished since the listing
      f.size = static_cast<std::uint64_t>(st.st_size);
      f.mtime = mtime_ms(st);
      f.found = true;
    }
    for (Run& r : batch.folders) r.handle.reset();  // the handles go as soon as they have served
    if (json_) write_json(batch);
  }

  static void write_json(Batch& batch) {
    std::size_t estimate = 0;
    for (const Run& r : batch.folders) estimate += r.folder->path_text.size() + r.folder->rel.size();
    estimate = estimate / std::max<std::size_t>(batch.folders.size(), 1) + 100;
    batch.json.reserve(estimate * batch.files.size());
    auto run = batch.folders.begin();
    const Folder* folder = nullptr;
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
      if (run != batch.folders.end() && run->from == i) folder = (run++)->folder.get();
      const File& f = batch.files[i];
      if (!f.found) continue;
      if (!batch.json.empty()) batch.json += ',';
      append_entry_json(batch.json, folder->path_text, folder->rel, f.name, f.size, f.mtime);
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

  const bool json_;
  std::atomic<int> live_handles_{0};  // before the batches, which may still hold handles when it goes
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
  // json: the files found are wanted as the reply's text rather than as entries.
  explicit Walk(bool json) : stats_(json) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (Listing& l : stack_) l.close();
  }

  // Walks the tree below path; what it found is then in found().
  void run(const std::string& path) {
    handle_room_ = folder_handle_room();
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || !push(std::move(fd), path, path_to_text(path), scan_label(path))) return;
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
        std::string bytes = name_text == name ? std::string() : name;
        stats_.add(top.files_folder(stats_.live_handles(), handle_room_), std::move(name_text), std::move(bytes));
      }
    }
  }

  StatQueue& found() { return stats_; }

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
  int handle_room_ = 0;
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

namespace {

bool names_folder(const std::string& path) {
  struct stat st;
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<ScanEntry>> walk_media_folder(const std::string& path) {
  if (!names_folder(path)) return fail(kNotAFolderText);
  Walk walk(false);
  walk.run(path);
  return walk.found().entries();
}

Result<std::string> scan_folder_json(const std::string& path) {
  if (!names_folder(path)) return fail(kNotAFolderText);
  Walk walk(true);
  walk.run(path);
  return walk.found().json();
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
    append_size_and_time(out, e.size, e.mtime);
  }
  out += ']';
  return out;
}

}  // namespace vantrel
