#pragma once
// One export run: the folder the person chose, opened once at the run's first call, and the
// folders below it that the run writes into, kept open from one call to the next. Every folder
// and file of the run is made relative to that open folder, so a folder that moves or goes away
// is never confused with a new one at the same path: when the chosen folder no longer stands at
// its path, every later call of the run fails and names it.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sys.h"

namespace vantrel {

class ExportRun {
 public:
  // Opens root (following a link there; it must exist) and removes what interrupted writes left
  // in it.
  static Result<std::unique_ptr<ExportRun>> open(const std::string& root);

  // A folder of the run, opened. Valid until the next call on this run.
  struct Folder {
    int fd;
    int temp_fd;  // where files bound for it are written before they are renamed into it
    std::size_t longest_name;
  };

  // The folder at path (inside root, made when missing), after checking that the chosen folder
  // still stands at its path.
  Result<Folder> folder(const std::string& path);

  // name fitted to the folder's longest name, and kept apart from every other name the run
  // fitted there.
  std::string fitted_name(const std::string& name);

  const std::string& root() const { return root_; }
  // The chosen folder's identity as it was opened.
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }

  // One call at a time: the page waits for each, but a run may be reached from any thread.
  std::mutex& mutex() { return mutex_; }

 private:
  struct Level {
    std::string name;
    Fd fd;
    dev_t dev;
  };

  ExportRun(std::string root, Fd fd, dev_t dev, ino_t ino)
      : root_(std::move(root)), root_fd_(std::move(fd)), dev_(dev), ino_(ino) {}

  Result<void> check_root() const;

  std::mutex mutex_;
  const std::string root_;
  Fd root_fd_;
  dev_t dev_;
  ino_t ino_;
  // The folders from root down to the one last asked for.
  std::vector<Level> open_;
  std::size_t longest_ = 0;
  // For the last folder: each name that had to be cut, by the name it was cut from.
  std::map<std::string, std::string> cut_names_;
};

// The run that token names for root: the current one when token and root match it, else a new
// one in its place. Without a token, a run of its own for this call. A run that stays unused for
// a while is let go, so that its folders do not stay open (a drive could not be ejected).
Result<std::shared_ptr<ExportRun>> export_run_for(const std::string& root, const std::string& token);

// Lets the run named by token go: its last call is done, or one of its calls failed.
void end_export_run(const std::string& token);

}  // namespace vantrel
