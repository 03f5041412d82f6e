// An export run: the chosen folder opened once and held to its path, nothing left open after the
// run, temporary files that never stand under a final name and are cleared by the next run, and
// names cut to fit the folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "commands/export_run.h"
#include "commands/file_ops.h"
#include "commands/immediate.h"
#include "commands/write_folder.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

std::string place(const std::string& src, const std::string& dest, const std::string& name, const std::string& mode,
                  const std::optional<std::string>& root, const std::string& run) {
  auto r = place_export_file({src, dest, name, mode, root, run});
  return r.ok() ? r.value() : "<failed: " + r.error() + ">";
}

std::string write_result(const std::string& path, const std::string& contents, const std::optional<std::string>& root,
                         const std::string& run) {
  Result<void> written = write_text_file(path, contents, root, run);
  return written ? "ok" : "<failed: " + written.error() + ">";
}

// The names in a folder, sorted; hidden ones included.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Ignores the file size limit's signal and sets the limit, for as long as it lives: a write past
// the limit then fails as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }

 private:
  struct sigaction old_action_ = {};
  rlimit old_limit_ = {};
};

}  // namespace

TEST(ExportRun, AChosenFolderThatMovesOrIsReplacedStopsTheRunAndNothingIsMadeAtItsPath) {
  TempDir dir;
  write_file(dir / "card/a.mp4", "a");
  write_file(dir / "card/b.mp4", "b");
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> change;
  } cases[] = {
      {"renamed away", [&](const std::string& root) { fs::rename(root, dir / "moved"); }},
      {"renamed away, and a new folder made at its path",
       [&](const std::string& root) {
         fs::rename(root, dir / "moved");
         fs::create_directories(root);
       }},
      {"a link re-pointed",
       [&](const std::string& root) {
         fs::remove(root);
         fs::create_directories(dir / "other");
         fs::create_directory_symlink(dir / "other", root);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "moved");
    fs::remove_all(dir / "other");
    fs::remove_all(dir / "real");
    const std::string root = dir / "chosen";
    fs::remove_all(root);
    if (std::string(c.what) == "a link re-pointed") {
      fs::create_directories(dir / "real");
      fs::create_directory_symlink(dir / "real", root);
    } else {
      fs::create_directories(root);
    }
    const std::string run = "run-" + std::to_string(++n);
    EXPECT_EQ(place(dir / "card/a.mp4", root + "/Post 01", "01_a.mp4", "link", root, run), "linked");
    c.change(root);
    const std::string gone = "<failed: " + chosen_folder_gone_text(root) + ">";
    for (const char* mode : {"link", "copy"})
      EXPECT_EQ(place(dir / "card/b.mp4", root + "/Post 01", "02_b.mp4", mode, root, run), gone);
    EXPECT_EQ(place(dir / "card/b.mp4", root + "/Post 02", "01_b.mp4", "copy", root, run), gone);
    EXPECT_EQ(write_result(root + "/posting-plan.csv", "csv", root, run), gone);
    // Nothing at the old path, and the moved folder holds only what came before the move.
    if (fs::exists(root)) {
      EXPECT_EQ(names_in(root), std::vector<std::string>{});
    }
    const std::string first = fs::exists(dir / "moved") ? dir / "moved" : dir / "real";
    EXPECT_EQ(names_in(first), std::vector<std::string>{"Post 01"});
    EXPECT_EQ(names_in(first + "/Post 01"), std::vector<std::string>{"01_a.mp4"});
  }
}

TEST(ExportRun, GoesOnThroughItsPostFoldersAndKeepsNothingOpenOnceItEnds) {
  TempDir dir;
  write_file(dir / "card/a.mp4", "a");
  const std::string root = dir / "chosen";
  fs::create_directories(root);
  // A run another test left is let go first, so that nothing of it is counted.
  ASSERT_TRUE(export_run_for(root, "before").ok());
  end_export_run("before");
  const std::size_t before = open_descriptors();

  // Ended by its plan file.
  const std::string dated = root + "/Vantrel export 2026-01-02 10.30";
  for (int post = 1; post <= 3; ++post) {
    const std::string folder = dated + "/Post 0" + std::to_string(post);
    EXPECT_EQ(place(dir / "card/a.mp4", folder, "01_a.mp4", "link", root, "ended-by-plan"), "linked");
    EXPECT_EQ(place(dir / "card/a.mp4", folder, "02_a.mp4", "copy", root, "ended-by-plan"), "copied");
    EXPECT_GT(open_descriptors(), before) << "the run keeps its folders open between calls";
  }
  EXPECT_EQ(write_result(dated + "/posting-plan.csv", "csv", root, "ended-by-plan"), "ok");
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(names_in(dated), (std::vector<std::string>{"Post 01", "Post 02", "Post 03", "posting-plan.csv"}));
  EXPECT_EQ(read_file(dated + "/Post 03/02_a.mp4"), "a");

  // Ended by a failure: a folder of that name cannot be made.
  write_file(root + "/Post 02", "a file in the way");
  EXPECT_EQ(place(dir / "card/a.mp4", root + "/Post 01", "01_a.mp4", "link", root, "ended-by-failure"), "linked");
  EXPECT_EQ(place(dir / "card/a.mp4", root + "/Post 02", "01_a.mp4", "link", root, "ended-by-failure"),
            "<failed: File exists (os error 17)>");
  EXPECT_EQ(open_descriptors(), before);

  // A call without a run opens and closes what it needs.
  EXPECT_EQ(place(dir / "card/a.mp4", root + "/Post 03", "01_a.mp4", "copy", root, ""), "copied");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(TempFiles, WhatAnInterruptedWriteLeftIsClearedByTheNextRunAndNothingElse) {
  TempDir dir;
  const std::string root = dir / "chosen";
  fs::create_directories(root);
  // A writer that ended mid-file, and one still writing (it holds its file).
  write_file(root + "/.vantrel-0123456789abcdef.tmp", "half a clip");
  Fd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto live = create_temp_file(root_fd.get(), 0600);
  ASSERT_TRUE(live.ok()) << live.error();
  EXPECT_TRUE(is_temp_name(live->name)) << live->name;
  // Names that only look alike stay.
  const std::vector<std::string> others = {
      ".vantrel-0123456789ABCDEF.tmp", ".vantrel-0123456789abcde.tmp",  ".vantrel-0123456789abcdef.tmp.mp4",
      "vantrel-0123456789abcdef.tmp",  ".vantrel-0123456789abcdeg.tmp", "01_clip.mp4",
  };
  for (const std::string& name : others) write_file(root + "/" + name, "keep");
  fs::create_directories(root + "/.vantrel-fedcba9876543210.tmp");

  write_file(dir / "card/a.mp4", "a");
  EXPECT_EQ(place(dir / "card/a.mp4", root + "/Post 01", "01_a.mp4", "copy", root, "next-run"), "copied");
  std::vector<std::string> want = others;
  want.push_back(".vantrel-fedcba9876543210.tmp");
  want.push_back(live->name);
  want.push_back("Post 01");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(root), want);
  end_export_run("next-run");

  // Once its writer is gone, the next run clears it too.
  live->fd.close();
  EXPECT_EQ(place(dir / "card/a.mp4", root + "/Post 01", "02_a.mp4", "copy", root, "the-run-after"), "copied");
  EXPECT_FALSE(fs::exists(root + "/" + live->name));
  end_export_run("the-run-after");
}

TEST(ExportFile, AFailedCopyLeavesNothingUnderItsNameAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "card/big.mp4", std::string(std::size_t{64} << 10, 'x'));
  const std::string root = dir / "chosen";
  write_file(root + "/Post 01/02_big.mp4", "the previous export's file");
  std::string got_run, got_plain, got_link;
  {
    FileSizeLimit limit(4096);
    got_run = place(dir / "card/big.mp4", root + "/Post 01", "01_big.mp4", "copy", root, "full");
    got_plain = place(dir / "card/big.mp4", root + "/Post 01", "01_big.mp4", "copy", std::nullopt, "");
    // A link that cannot be made (from another file system) falls back to the copy, which fails
    // the same way; what stood at the name stays as it was.
    got_link = place("/proc/self/exe", root + "/Post 01", "02_big.mp4", "link", root, "full-link");
  }
  EXPECT_EQ(got_run, "<failed: File too large (os error 27)>");
  EXPECT_EQ(got_plain, "<failed: File too large (os error 27)>");
  EXPECT_EQ(got_link, "<failed: File too large (os error 27)>");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"Post 01"});
  EXPECT_EQ(names_in(root + "/Post 01"), std::vector<std::string>{"02_big.mp4"});
  EXPECT_EQ(read_file(root + "/Post 01/02_big.mp4"), "the previous export's file");
}

TEST(FitName, CutsOnACharacterBoundaryAndKeepsTheExtension) {
  const std::string e_acute = "\xC3\xA9", party = "\xF0\x9F\x8E\x89";
  struct Case {
    std::string name;
    std::size_t limit;
    std::string mark, want;
  } cases[] = {
      {"01_C0001.MP4", 255, "", "01_C0001.MP4"},
      {std::string(255, 'a'), 255, "", std::string(255, 'a')},
      {"01_" + std::string(253, 'a') + ".mp4", 255, "", "01_" + std::string(248, 'a') + ".mp4"},
      // Two-byte characters: 251 bytes are left for the stem, and a character never splits.
      {"01_" +
           [&] {
             std::string s;
             for (int i = 0; i < 130; ++i) s += e_acute;
             return s;
           }() +
           ".mov",
       255, "",
       "01_" +
           [&] {
             std::string s;
             for (int i = 0; i < 124; ++i) s += e_acute;
             return s;
           }() +
           ".mov"},
      {"ab" + party + party + ".jpg", 11, "", "ab" + party + ".jpg"},
      {"ab" + party + party + ".jpg", 9, "", "ab.jpg"},
      // A byte that is no part of a character counts as one.
      {"01_" + std::string(300, '\xFF') + ".mp4", 255, "", "01_" + std::string(248, '\xFF') + ".mp4"},
      {"ab\xF0\x9F\x8E.jpg", 8, "", "ab\xF0\x9F.jpg"},
      // An extension too long to be one, or one that leaves no room, is cut with the rest.
      {"clip." + std::string(40, 'e'), 20, "", "clip." + std::string(15, 'e')},
      {"a." + std::string(12, 'e'), 10, "", "a." + std::string(8, 'e')},
      {".hidden-and-long", 8, "", ".hidden-"},
      // A mark goes before the extension.
      {std::string(300, 'a') + ".mp4", 255, "~2", std::string(249, 'a') + "~2.mp4"},
  };
  for (const Case& c : cases) {
    const std::string got = fit_name(c.name, c.limit, c.mark);
    EXPECT_EQ(got, c.want) << c.name.size() << " bytes to " << c.limit;
    EXPECT_LE(got.size(), c.limit);
  }
}

TEST(ExportFile, ANameTooLongForTheFolderIsCutToFitAndKeptApartFromTheOthers) {
  TempDir dir;
  const std::string root = dir / "chosen";
  fs::create_directories(root);
  // Footage names as long as a name may be, and one that fits once numbered (251 + 3 bytes).
  const std::string longest = std::string(251, 'A') + ".MP4", fits = std::string(247, 'B') + ".MP4";
  write_file(dir / "card/" + longest, "longest");
  write_file(dir / "card/" + fits, "fits");
  const std::string post = root + "/Post 01 - 2026-12-24";
  struct Case {
    std::string src, name, mode, want_name;
  } cases[] = {
      {dir / "card/" + fits, "01_" + fits, "copy", "01_" + fits},
      {dir / "card/" + longest, "02_" + longest, "copy", "02_" + std::string(248, 'A') + ".MP4"},
      {dir / "card/" + longest, "03_" + longest, "link", "03_" + std::string(248, 'A') + ".MP4"},
      // Two names whose kept parts are the same: the second is set apart.
      {dir / "card/" + fits, std::string(300, 'C') + "1.MP4", "copy", std::string(251, 'C') + ".MP4"},
      {dir / "card/" + fits, std::string(300, 'C') + "2.MP4", "copy", std::string(249, 'C') + "~2.MP4"},
      // The first again: the same name as before, so an export run again replaces it.
      {dir / "card/" + fits, std::string(300, 'C') + "1.MP4", "link", std::string(251, 'C') + ".MP4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 4));
    EXPECT_EQ(place(c.src, post, c.name, c.mode, root, "long-names"), c.mode == "link" ? "linked" : "copied");
    EXPECT_EQ(read_file(post + "/" + c.want_name), read_file(c.src));
  }
  EXPECT_EQ(names_in(post).size(), 5u);
  end_export_run("long-names");

  // Without the chosen folder too.
  EXPECT_EQ(place(dir / "card/" + longest, dir / "plain", "01_" + longest, "copy", std::nullopt, ""), "copied");
  EXPECT_EQ(names_in(dir / "plain"), std::vector<std::string>{"01_" + std::string(248, 'A') + ".MP4"});
}

TEST(WriteText, KeepsTheModeOfTheFileItReplacesAndRefusesOneTheUserMayNotWrite) {
  TempDir dir;
  write_file(dir / "out/posting-plan.csv", "old");
  ::chmod((dir / "out/posting-plan.csv").c_str(), 0640);
  EXPECT_EQ(write_result(dir / "out/posting-plan.csv", "new", std::nullopt, ""), "ok");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/posting-plan.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir / "out/posting-plan.csv"), "new");

  // The user's own read-only file and, when the tests can make it, someone else's, in a folder
  // the user may write to.
  std::vector<std::string> refused = {"mine.csv"};
  fs::create_directories(dir / "shared");
  if (::geteuid() == 0) {
    write_file(dir / "shared/theirs.csv", "theirs");
    ::chmod((dir / "shared/theirs.csv").c_str(), 0644);
    refused.push_back("theirs.csv");
  }
  ::chmod((dir / "shared").c_str(), 0777);
  Unprivileged user(dir);
  ASSERT_TRUE(user.active());
  write_file(dir / "shared/mine.csv", "mine");
  ::chmod((dir / "shared/mine.csv").c_str(), 0444);
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    const std::string path = dir / "shared" + "/" + name;
    const std::string before = read_file(path);
    EXPECT_EQ(write_result(path, "replaced", std::nullopt, ""), "<failed: Permission denied (os error 13)>");
    EXPECT_EQ(write_result(path, "replaced", dir / "shared", "refused"), "<failed: Permission denied (os error 13)>");
    EXPECT_EQ(read_file(path), before);
  }
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(names_in(dir / "shared"), refused);
}

TEST(SaveText, WritesIntoAFolderThatExistsOnly) {
  TempDir dir;
  EXPECT_EQ(failure_of(save_text_file(dir / "plan.csv", "plan")), std::nullopt);
  EXPECT_EQ(read_file(dir / "plan.csv"), "plan");
  EXPECT_EQ(failure_of(save_text_file(dir / "missing/plan.csv", "plan")), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  ::chmod((dir / "plan.csv").c_str(), 0600);
  EXPECT_EQ(failure_of(save_text_file(dir / "plan.csv", "again")), std::nullopt);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "plan.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plan.csv"});
}
