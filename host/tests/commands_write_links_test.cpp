// The export's writes never go through links: a name it writes is taken over without following
// the link that stood there, and with the chosen folder given as root, no folder below it is
// reached through a link and nothing outside it is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "commands/file_ops.h"
#include "commands/immediate.h"
#include "commands/write_folder.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// Every entry below dir with what it holds: file bytes, a link's target, or a folder mark; plus
// each entry's inode and modification time, so a replaced or touched entry shows.
std::map<std::string, std::string> tree(const std::string& dir) {
  // Keys are paths relative to dir, so two snapshots of the same tree compare entry by entry.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = S_ISLNK(st.st_mode)   ? "link " + fs::read_symlink(it->path()).string()
                       : S_ISDIR(st.st_mode) ? std::string("folder")
                                             : "file " + read_file(it->path());
    // The inode and modification time are added to each entry's text. A name replaced by a new
    // file then shows as changed even when it holds the same bytes, and so does a file written
    // with its old bytes.
    out[fs::relative(it->path(), dir).string()] = what + " ino " + std::to_string(st.st_ino) + " mtime " +
                                                  std::to_string(st.st_mtim.tv_sec) + "." +
                                                  std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

std::string export_result(const std::string& src, const std::string& dest, const std::string& name,
                          const std::string& mode, const std::optional<std::string>& root) {
  // Builds the export request from the five arguments, with the last field left empty. It returns
  // the success text ("linked" or "copied") or the failure wrapped in "<failed: ...>", so each
  // test checks either outcome with one EXPECT_EQ.
  auto r = place_export_file({src, dest, name, mode, root, {}});
  return r.ok() ? r.value() : "<failed: " + r.error() + ">";
}

std::string write_result(const std::string& path, const std::string& contents, const std::optional<std::string>& root) {
  // Gives "ok" or the failure in the same "<failed: ...>" wrapper that export_result uses.
  Result<void> written = write_text_file(path, contents, root);
  return written ? "ok" : "<failed: " + written.error() + ">";
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  // lstat, so a link gives its own inode. Two paths then share an inode only when they are hard
  // links to the same file.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

}  // namespace

// Each case plants a link at the exact name the export then writes. It runs both modes and the CSV
// write, first with no root and then with the out folder as root.
TEST(WriteLinks, ANameIsTakenOverWithoutWritingThroughTheLinkThere) {
  TempDir dir;
  write_file(dir / "footage/C0001.MP4", "footage bytes");
  write_file(dir / "card/new.mp4", "exported");
  fs::create_directories(dir / "elsewhere");
  const auto footage_before = tree(dir / "footage");
  struct Case {
    const char* label;
    std::string link_to;  // what the link at the target name leads to
  } cases[] = {
      {"a link to a footage file", dir / "footage/C0001.MP4"},
      {"a dangling link", dir / "elsewhere/ghost.mp4"},
      {"a link to a folder", dir / "elsewhere"},
  };
  for (const std::optional<std::string>& root :
       {std::optional<std::string>(), std::optional<std::string>(dir / "out")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (root ? " with root" : " without root"));
      fs::create_directories(dir / "out/Post 01");
      for (const char* mode : {"link", "copy"}) {
        const std::string target = dir / "out/Post 01/01_new.mp4";
        // Clears the regular file the previous mode left behind, because create_symlink fails on
        // an existing name.
        fs::remove(target);
        fs::create_symlink(c.link_to, target);
        // Link mode must report "linked" and copy mode "copied", even though a link stood at the
        // name.
        EXPECT_EQ(export_result(dir / "card/new.mp4", dir / "out/Post 01", "01_new.mp4", mode, root),
                  std::string(mode) == "link" ? "linked" : "copied");
        // The link itself must have been replaced by a regular file holding the exported bytes.
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(read_file(target), "exported");
      }
      const std::string csv = dir / "out/posting-plan.csv";
      fs::remove(csv);
      fs::create_symlink(c.link_to, csv);
      EXPECT_EQ(write_result(csv, "\"Post\",\"Date\"", root), "ok");
      EXPECT_FALSE(fs::is_symlink(csv));
      EXPECT_EQ(read_file(csv), "\"Post\",\"Date\"");
      // Footage is unchanged down to inode and mtime, so nothing was written through the link to
      // C0001.MP4.
      EXPECT_EQ(tree(dir / "footage"), footage_before);
      // Elsewhere stays empty: the dangling link's target was not created, and nothing was written
      // into the linked folder.
      EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }
  }
}

TEST(WriteLinks, NoFolderBelowTheChosenOneIsReachedThroughALink) {
  TempDir dir;
  const std::string root = dir / "chosen";
  write_file(dir / "elsewhere/keep.txt", "keep");
  write_file(dir / "card/new.mp4", "exported");
  // The setup holds a real export folder, a sibling export name that is a link, a link inside the
  // real folder, and a dangling link directly under root.
  fs::create_directories(root + "/Vantrel export 2026-01-02 10.30");
  fs::create_directory_symlink(dir / "elsewhere", root + "/Vantrel export 2026-01-02 10.31");
  fs::create_directory_symlink(dir / "elsewhere", root + "/Vantrel export 2026-01-02 10.30/Post 01 - 2026-12-24");
  fs::create_symlink(dir / "elsewhere/made-by-export", root + "/Post 02 - 2026-12-26");
  const auto outside_before = tree(dir / "elsewhere");
  struct Case {
    std::string dest;  // below root
    // This is the first link met on the way down from root. For a dest below "10.31", the refusal
    // names "10.31" itself, and for ".../deeper" it names the link above it.
    std::string link;  // the path the refusal names
  } cases[] = {
      {"/Vantrel export 2026-01-02 10.31/Post 01 - 2026-12-24", "/Vantrel export 2026-01-02 10.31"},
      {"/Vantrel export 2026-01-02 10.30/Post 01 - 2026-12-24",
       "/Vantrel export 2026-01-02 10.30/Post 01 - 2026-12-24"},
      {"/Post 02 - 2026-12-26", "/Post 02 - 2026-12-26"},
      {"/Post 02 - 2026-12-26/deeper", "/Post 02 - 2026-12-26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    const std::string want = "<failed: " + link_in_export_text(root + c.link) + ">";
    for (const char* mode : {"link", "copy"})
      EXPECT_EQ(export_result(dir / "card/new.mp4", root + c.dest, "01_new.mp4", mode, root), want);
    EXPECT_EQ(write_result(root + c.dest + "/posting-plan.csv", "csv", root), want);
    // The outside folder is untouched, and in particular the dangling link's target
    // "made-by-export" was not created.
    EXPECT_EQ(tree(dir / "elsewhere"), outside_before);
  }
  EXPECT_EQ(link_in_export_text("/a/b"),
            "/a/b is a link; the export writes only into real folders inside the folder you chose");

  // Without a root the folders are followed as before: callers that pass none keep working.
  EXPECT_EQ(export_result(dir / "card/new.mp4", root + "/Vantrel export 2026-01-02 10.31", "x.mp4", "copy", {}),
            "copied");
  // With no root, the copy went through the "10.31" link and landed in the outside folder.
  EXPECT_EQ(read_file(dir / "elsewhere/x.mp4"), "exported");
}

TEST(WriteLinks, TheChosenFolderMayItselfBeALinkButMustExist) {
  TempDir dir;
  write_file(dir / "card/new.mp4", "exported");
  fs::create_directories(dir / "disk/exports");
  // The chosen folder is a link to disk/exports. Only folders below it must be real.
  fs::create_directory_symlink(dir / "disk/exports", dir / "chosen");
  const std::string root = dir / "chosen";
  EXPECT_EQ(export_result(dir / "card/new.mp4", root + "/Post 01", "01_new.mp4", "link", root), "linked");
  EXPECT_EQ(export_result(dir / "card/new.mp4", root + "/Post 01", "02_new.mp4", "copy", root), "copied");
  EXPECT_EQ(write_result(root + "/posting-plan.csv", "csv", root), "ok");
  // The same inode under lstat shows that link mode made a hard link to the source, not a symbolic
  // one.
  EXPECT_EQ(inode_of(dir / "disk/exports/Post 01/01_new.mp4"), inode_of(dir / "card/new.mp4"));
  EXPECT_EQ(read_file(dir / "disk/exports/Post 01/02_new.mp4"), "exported");
  EXPECT_EQ(read_file(dir / "disk/exports/posting-plan.csv"), "csv");

  // Missing: never made, neither it nor anything above it; a dangling link is missing too.
  fs::create_directory_symlink(dir / "gone", dir / "dangling");
  // There are two kinds of missing root: a path whose parent does not exist, and a link to
  // nothing.
  for (const std::string& fresh : {dir / "new/chosen", dir / "dangling"}) {
    SCOPED_TRACE(fresh);
    const std::string gone = "<failed: " + chosen_folder_gone_text(fresh) + ">";
    EXPECT_EQ(
        export_result(dir / "card/new.mp4", fresh + "/Vantrel export 2026-01-02 10.30/Post 01", "a.mp4", "copy", fresh),
        gone);
    EXPECT_EQ(write_result(fresh + "/plan.csv", "csv", fresh), gone);
  }
  // The failed calls created neither the missing parent nor the dangling link's target.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_EQ(chosen_folder_gone_text("/media/card/exports"),
            "the folder you chose (/media/card/exports) is no longer there: it was moved, removed or its drive went "
            "away");
}

TEST(WriteLinks, RefusesFoldersOutsideTheChosenOneAndKeepsTheSystemTexts) {
  TempDir dir;
  write_file(dir / "card/new.mp4", "exported");
  const std::string root = dir / "chosen";
  fs::create_directories(root);
  // A regular file sits where a "Post" folder would be made.
  write_file(root + "/Post 04 - 2026-12-28", "a file where a folder goes");
  write_file(dir / "a-file", "x");
  // The failure names the destination as given, followed by this text.
  const std::string outside = "is not inside the folder you chose (" + root + "); the export writes only inside it";
  struct Case {
    std::string dest;
    std::optional<std::string> root;
    // The first five cases are outside root: a sibling sharing root's name as a prefix, the
    // parent, ".." escapes, and a relative path. The rest fail with the system's own text, such as
    // EEXIST or ENOTDIR, or with the NUL text when root holds a NUL byte.
    std::string want;
  } cases[] = {
      {dir / "chosen2/Post 01", root, dir / "chosen2/Post 01 " + outside},
      {dir / "Post 01", root, dir / "Post 01 " + outside},
      {root + "/../Post 01", root, root + "/../Post 01 " + outside},
      {root + "/a/../../Post 01", root, root + "/a/../../Post 01 " + outside},
      {"chosen/Post 01", root, "chosen/Post 01 " + outside},
      {root + "/Post 04 - 2026-12-28", root, "File exists (os error 17)"},
      {root + "/Post 04 - 2026-12-28/deeper", root, "Not a directory (os error 20)"},
      {dir / "a-file/Post 01", dir / "a-file", "Not a directory (os error 20)"},
      {root + "/Post 01", root + std::string("\0", 1), std::string(kNulPathText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(export_result(dir / "card/new.mp4", c.dest, "01_new.mp4", "copy", c.root), "<failed: " + c.want + ">");
    // write_text gives the same failure text as export_file for the same folder and root.
    EXPECT_EQ(write_result(c.dest + "/posting-plan.csv", "csv", c.root), "<failed: " + c.want + ">");
  }
  // A name that leads out of destDir is held to the same rule.
  EXPECT_EQ(export_result(dir / "card/new.mp4", root + "/Post 01", "../../escaped.mp4", "copy", root),
            "<failed: " + root + "/Post 01/../.. " + outside + ">");
  EXPECT_FALSE(fs::exists(dir / "escaped.mp4"));
  EXPECT_FALSE(fs::exists(dir / "chosen2"));
  EXPECT_FALSE(fs::exists(dir / "Post 01"));

  // The same folder written another way is inside.
  for (const std::string& dest : {root, root + "/", dir / "./chosen//Post 01/."}) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(export_result(dir / "card/new.mp4", dest, "01_new.mp4", "copy", root), "copied");
  }
}

TEST(WriteLinks, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "out/posting-plan.csv", "the previous plan");
  fs::create_directories(dir / "out/a folder");
  // Writing onto a folder fails with EISDIR, and the folder is left in place.
  EXPECT_EQ(write_result(dir / "out/a folder", "csv", {}), "<failed: Is a directory (os error 21)>");

  // A write that stops early: the file size limit, with its signal ignored, fails the write.
  struct sigaction ignore = {}, old_action = {};
  ignore.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of ending the test
  // process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit = {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // A four-byte limit stops the longer new plan partway through.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string got = write_result(dir / "out/posting-plan.csv", "a new plan, longer than four bytes", {});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(got, "<failed: File too large (os error 27)>");
  // The old file keeps its earlier contents after the failed write.
  EXPECT_EQ(read_file(dir / "out/posting-plan.csv"), "the previous plan");

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the two entries made above remain, so the failed write left no other file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"a folder", "posting-plan.csv"}));
}

TEST(WriteLinks, TheCommandsReadTheRootKeyWhenItIsThere) {
  TempDir dir;
  write_file(dir / "clip.mp4", "abc");
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "chosen");
  // "Post 01" under chosen is a link to elsewhere, so a root check must refuse both commands.
  fs::create_directory_symlink(dir / "elsewhere", dir / "chosen/Post 01");
  const std::string& d = dir.path();
  struct Case {
    const char* name;
    std::string args;
    std::string want;
  } cases[] = {
      {"export_file",
       R"({"src":")" + d + R"(/clip.mp4","destDir":")" + d +
           R"(/chosen/Post 01","name":"01.mp4","mode":"copy","root":")" + d + R"(/chosen"})",
       link_in_export_text(d + "/chosen/Post 01")},
      {"write_text", R"({"path":")" + d + R"(/chosen/Post 01/plan.csv","contents":"x","root":")" + d + R"(/chosen"})",
       link_in_export_text(d + "/chosen/Post 01")},
      {"export_file",
       R"({"src":")" + d + R"(/clip.mp4","destDir":")" + d +
           R"(/chosen/Post 01","name":"01.mp4","mode":"copy","root":5})",
       "invalid args `root` for command `export_file`: type must be string, but is number"},
      {"write_text", R"({"path":")" + d + R"(/chosen/plan.csv","contents":"x","root":null})",
       "invalid args `root` for command `write_text`: type must be string, but is null"},
  };
  // The arguments go through dispatch as JSON. A string root is checked, while a number or null
  // for root is refused with an args error.
  for (const Case& c : cases) EXPECT_EQ(reply_text(call(c.name, c.args)), c.want) << c.args;
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // No refused call wrote anything, either through the link or at the chosen folder's top level.
  EXPECT_FALSE(fs::exists(dir / "chosen/plan.csv"));
}
