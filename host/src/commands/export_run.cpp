// An export run's open folders, and the one run the process keeps between the page's calls.
#include "commands/export_run.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "commands/write_folder.h"

namespace vantrel {

Result<std::unique_ptr<ExportRun>> ExportRun::open(const std::string& root) {
  Result<Fd> fd = open_chosen_folder(root);
  if (!fd.ok()) return fd.failure();
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return fail(errno_text());
  remove_stale_temp_files(fd->get());
  return std::unique_ptr<ExportRun>(new ExportRun(root, std::move(fd.value()), st.st_dev, st.st_ino));
}

Result<void> ExportRun::check_root() const {
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(chosen_folder_gone_text(root_));
    return fail(errno_text());
  }
  if (st.st_dev != dev_ || st.st_ino != ino_) return fail(chosen_folder_gone_text(root_));
  return {};
}

Result<ExportRun::Folder> ExportRun::folder(const std::string& path) {
  if (has_nul(path)) return fail(kNulPathText);
  if (Result<void> there = check_root(); !there) return there.failure();
  auto below = components_below(path, root_);
  if (!below.ok()) return below.failure();
  std::size_t same = 0;
  while (same < open_.size() && same < below->size() && open_[same].name == (*below)[same]) ++same;
  if (same != open_.size() || same != below->size()) {
    open_.resize(same);
    cut_names_.clear();
    longest_ = 0;
  }
  std::string at = root_;
  for (std::size_t i = 0; i < below->size(); ++i) {
    at = join_path(at, (*below)[i]);
    if (i < same) continue;
    const std::string name((*below)[i]);
    const int parent = i == 0 ? root_fd_.get() : open_[i - 1].fd.get();
    Result<Fd> fd = open_folder_below(parent, name, at, i + 1 == below->size());
    if (!fd.ok()) {
      open_.resize(i);
      return fd.failure();
    }
    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return fail(errno_text());
    open_.push_back(Level{name, std::move(fd.value()), st.st_dev});
  }
  const int fd = open_.empty() ? root_fd_.get() : open_.back().fd.get();
  if (longest_ == 0) longest_ = longest_name(fd);
  // Written in the chosen folder, renamed into place: the one folder the next run clears. A
  // folder on another file system, mounted below the chosen one, takes its own.
  const bool own = !open_.empty() && open_.back().dev != dev_;
  return Folder{fd, own ? fd : root_fd_.get(), longest_};
}

std::string ExportRun::fitted_name(const std::string& name) {
  if (name.size() <= longest_) return name;
  std::string fitted = fit_name(name, longest_);
  // Another name of this folder cut to the same: a number before the extension parts them.
  for (int n = 2;; ++n) {
    auto [at, fresh] = cut_names_.try_emplace(fitted, name);
    if (fresh || at->second == name) return fitted;
    fitted = fit_name(name, longest_, "~" + std::to_string(n));
  }
}

namespace {

// A run unused this long is let go. The page waits for each call and makes the next at once, so
// only a run that the page gave up on waits this long.
constexpr auto kIdleRun = std::chrono::seconds(10);

struct Runs {
  std::mutex mutex;
  std::condition_variable changed;
  bool watching = false;
  std::string token, root;
  dev_t dev = 0;
  ino_t ino = 0;
  std::shared_ptr<ExportRun> run;  // empty once let go
  std::chrono::steady_clock::time_point used;

  // Lets an idle run go; runs for the life of the process.
  void watch() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!run) {
        changed.wait(lock);
        continue;
      }
      const auto due = used + kIdleRun;
      changed.wait_until(lock, due);
      // A call in progress holds the run too.
      if (run && run.use_count() == 1 && std::chrono::steady_clock::now() >= used + kIdleRun) run.reset();
    }
  }
};

// Never destroyed: the watcher may still wait on it while the process ends.
Runs& runs() {
  static Runs* r = new Runs;
  return *r;
}

}  // namespace

Result<std::shared_ptr<ExportRun>> export_run_for(const std::string& root, const std::string& token) {
  if (token.empty()) {
    auto one = ExportRun::open(root);
    if (!one.ok()) return one.failure();
    return std::shared_ptr<ExportRun>(std::move(one.value()));
  }
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  r.used = std::chrono::steady_clock::now();
  const bool same = token == r.token && root == r.root;
  if (same && r.run) return r.run;
  auto opened = ExportRun::open(root);
  if (!opened.ok()) return opened.failure();
  // The run was let go between two of its calls: it goes on only in the folder it began in.
  if (same && (opened.value()->dev() != r.dev || opened.value()->ino() != r.ino))
    return fail(chosen_folder_gone_text(root));
  r.token = token;
  r.root = root;
  r.dev = opened.value()->dev();
  r.ino = opened.value()->ino();
  r.run = std::shared_ptr<ExportRun>(std::move(opened.value()));
  if (!r.watching) {
    try {
      std::thread([&r] { r.watch(); }).detach();
      r.watching = true;
    } catch (const std::system_error&) {
      // Without the watcher a run stays open until the next run or its end.
    }
  }
  r.changed.notify_all();
  return r.run;
}

void end_export_run(const std::string& token) {
  if (token.empty()) return;
  Runs& r = runs();
  std::lock_guard lock(r.mutex);
  if (token == r.token) r.run.reset();
}

}  // namespace vantrel
