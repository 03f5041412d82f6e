// The commands answered at once: make_dir, write_text, path_exists, open_folder, test_log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commands/immediate.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// Returns only the permission bits of the path (st_mode & 07777, so setuid, setgid and sticky are
// kept but the file type is dropped); ::stat follows links, and a failed stat is reported as a
// test failure that names the path.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process umask while the object lives and puts the previous one back when it is
// destroyed, so the expected modes do not depend on the mask the test process started with.
class UmaskScope {
 public:
  // ::umask returns the mask it replaces, which is kept for the destructor.
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(MakeDir, CreatesMissingParentsWithTheUmaskApplied) {
  TempDir dir;
  // The expected 0750 below is 0777 with the 027 bits cleared, so every created level has to be
  // made with the umask applied.
  UmaskScope mask(027);
  EXPECT_EQ(failure_of(make_dirs(dir / "a/b/c")), std::nullopt);
  // Each level is checked, not only the deepest, so parents made on the way must carry the same
  // mode.
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / p), 0750u) << p;
  // Existing folders at any level, a trailing slash and the empty path are all success.
  EXPECT_EQ(failure_of(make_dirs(dir / "a/b/c")), std::nullopt);
  // The trailing slash still yields a real folder named "d", checked on the next line.
  EXPECT_EQ(failure_of(make_dirs(dir / "a/b/d/")), std::nullopt);
  EXPECT_TRUE(fs::is_directory(dir / "a/b/d"));
  // Neither the empty path nor the root has anything to create, and both count as success.
  EXPECT_EQ(failure_of(make_dirs("")), std::nullopt);
  EXPECT_EQ(failure_of(make_dirs("/")), std::nullopt);
}

TEST(MakeDir, FailsWithTheSystemTextAndKeepsWhatItMade) {
  TempDir dir;
  write_file(dir / "file", "x");
  // A regular file in the folder's place is a failure, never taken as an existing folder.
  EXPECT_EQ(failure_of(make_dirs(dir / "file")), "File exists (os error 17)");
  EXPECT_EQ(failure_of(make_dirs(dir / "new/file/x")), std::nullopt);  // "new/file" is a folder here
  // A file used as a middle component fails with the system's own text, and the earlier successful
  // call shows that a failure elsewhere does not undo folders already made.
  EXPECT_EQ(failure_of(make_dirs(dir / "file/x/y")), "Not a directory (os error 20)");
  // The std::string holds an embedded NUL; the call must refuse it before touching the disk, which
  // the next line confirms by checking that the part before the NUL was never created.
  EXPECT_EQ(failure_of(make_dirs(std::string(dir / "nul") + '\0' + "x")), "file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(dir / "nul"));

  // Mode 0555 leaves the folder readable and searchable but not writable, so nothing can be
  // created inside it.
  fs::create_directories(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  Unprivileged user(dir);
  ASSERT_TRUE(user.active());
  // The first missing level is inside the unwritable folder, so the failure carries the
  // permission-denied text.
  EXPECT_EQ(failure_of(make_dirs(dir / "locked/x/y")), "Permission denied (os error 13)");
  // The locked folder itself already exists, so asking for it needs no write and succeeds.
  EXPECT_EQ(failure_of(make_dirs(dir / "locked")), std::nullopt);
}

TEST(WriteText, CreatesParentsAndWritesTheBytesUnchanged) {
  TempDir dir;
  UmaskScope mask(022);
  // CRLF and LF line ends, quotes, a comma and multibyte UTF-8 together make any line-end
  // translation or re-encoding show up as a changed read-back.
  const std::string text = "Post,Date\r\n1,\"caf\xC3\xA9 \xF0\x9F\x8E\xA5\"\n";
  EXPECT_EQ(failure_of(write_text_file(dir / "exports/2024/plan.csv", text)), std::nullopt);
  EXPECT_EQ(read_file(dir / "exports/2024/plan.csv"), text);
  // 0644 is 0666 with the 022 bits cleared, and the parent's 0755 is 0777 with the same bits
  // cleared.
  EXPECT_EQ(mode_of(dir / "exports/2024/plan.csv"), 0644u);
  EXPECT_EQ(mode_of(dir / "exports/2024"), 0755u);
}

TEST(WriteText, ReplacesTheWholeContentAndEmptiesWithEmptyText) {
  TempDir dir;
  write_file(dir / "plan.csv", "a much longer old content\n");
  // The new text is shorter than the old, so a write that did not truncate would leave the old
  // tail behind.
  EXPECT_EQ(failure_of(write_text_file(dir / "plan.csv", "new")), std::nullopt);
  EXPECT_EQ(read_file(dir / "plan.csv"), "new");
  // Empty text keeps the file at size zero rather than removing it.
  EXPECT_EQ(failure_of(write_text_file(dir / "plan.csv", "")), std::nullopt);
  EXPECT_TRUE(fs::exists(dir / "plan.csv"));
  EXPECT_EQ(fs::file_size(dir / "plan.csv"), 0u);
  // Empty text on a name that does not exist yet still creates a regular file.
  EXPECT_EQ(failure_of(write_text_file(dir / "fresh.csv", "")), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(dir / "fresh.csv"));
  // A bare name has no parent to make and lands in the working folder.
  std::error_code ec;
  fs::path old = fs::current_path();
  // The working folder is switched so that the bare name resolves inside the temporary folder.
  fs::current_path(dir.path());
  EXPECT_EQ(failure_of(write_text_file("bare.txt", "x")), std::nullopt);
  // The error_code overload keeps a failed restore from throwing in the middle of the test; the
  // read after it uses the absolute path.
  fs::current_path(old, ec);
  EXPECT_EQ(read_file(dir / "bare.txt"), "x");
}

TEST(WriteText, FailsWithoutWritingWhenAFileBlocksTheParent) {
  TempDir dir;
  write_file(dir / "blocker", "keep");
  // The blocked parent fails the call with the system's text, and the next line shows the blocking
  // file's content untouched.
  EXPECT_EQ(failure_of(write_text_file(dir / "blocker/sub/plan.csv", "x")), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir / "blocker"), "keep");
  fs::create_directories(dir / "folder");
  // A path naming an existing folder cannot be written as a file.
  EXPECT_EQ(failure_of(write_text_file(dir / "folder", "x")), "Is a directory (os error 21)");
}

// folder_exists follows links to their target: a link to a folder is true, while a link to a file,
// a broken link, a missing name and the empty path are false.
TEST(PathExists, IsTrueOnlyForFolders) {
  TempDir dir;
  write_file(dir / "file.mp4", "x");
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "file.mp4", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "broken");
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {dir.path(), true},
      {dir / "folder", true},
      {dir / "folder/", true},
      {dir / "link-to-folder", true},
      {dir / "file.mp4", false},
      {dir / "link-to-file", false},
      {dir / "broken", false},
      {dir / "missing", false},
      {"", false},
      {std::string(dir / "folder") + '\0', false},
  };
  // The last case has a trailing NUL; it must give false rather than checking the shorter "folder"
  // that precedes the NUL.
  for (const Case& c : cases) EXPECT_EQ(folder_exists(c.path), c.want) << c.path;
}

// The fixture saves PATH in SetUp and restores it in TearDown, so a test that puts its own opener
// first on PATH does not affect the tests after it.
class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
  }
  // An unset PATH was saved as "", so after such a run PATH comes back set but empty.
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Puts a stand-in opener first on PATH; it records its arguments and its process id.
  std::string install_stand_in(const TempDir& dir) {
    // The script writes its argument count and then each argument on its own line into args.tmp,
    // writes its process id into pid.tmp, and renames args before pid; because a rename is atomic,
    // a waiter that sees "pid" finds both files complete.
    write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + dir / "args.tmp" +
                                         "\"\necho $$ > \"" + dir / "pid.tmp" + "\"\nmv \"" + dir / "args.tmp" +
                                         "\" \"" + dir / "args" + "\"\nmv \"" + dir / "pid.tmp" + "\" \"" +
                                         dir / "pid" + "\"\n");
    ::chmod((dir / "bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", (dir / "bin:" + old_path_).c_str(), 1);
    // The pid file's appearance is the signal that the script has finished writing.
    return dir / "pid";
  }

  // Polls up to 1000 times, 10 ms apart (about ten seconds in all), returning false if the
  // condition never holds.
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string old_path_;
};

TEST_F(OpenFolder, StartsTheOpenerWithThePathAndReapsIt) {
  TempDir dir;
  const std::string pid_file = install_stand_in(dir);
  const std::string target = dir / "a folder with spaces";  // need not exist
  // A reply of "null" is success; the target contains spaces and does not exist, so this also
  // checks that it is passed through unchecked.
  EXPECT_EQ(reply_text(call("open_folder", R"({"path":")" + target + R"("})")), "null");
  ASSERT_TRUE(wait_for([&] { return fs::exists(pid_file); }));
  // "1" followed by the whole target shows that the spaced path arrived as exactly one argument.
  EXPECT_EQ(read_file(dir / "args"), "1\n" + target + "\n");
  // Once the opener has finished, its process entry must be gone (collected, not a zombie).
  const std::string proc = "/proc/" + std::to_string(std::stoi(read_file(pid_file)));
  // The /proc entry goes away only once the parent has reaped the child, so a zombie would keep it
  // and the wait would time out.
  EXPECT_TRUE(wait_for([&] { return !fs::exists(proc); })) << proc << " still there";
}

TEST_F(OpenFolder, AnOpenerThatFailsFailsTheCallAndOneStillRunningIsTakenAsShowingTheFolder) {
  TempDir dir;
  write_file(dir / "bin/xdg-open", "#!/bin/sh\nexit 4\n");
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  ::setenv("PATH", (dir / "bin:" + old_path_).c_str(), 1);
  const std::string failed = "the desktop's opener (xdg-open) failed with exit status 4: the action failed";
  // Exit status 4 is turned into a text with its meaning, and the direct call and the open_folder
  // command give the same failure.
  EXPECT_EQ(failure_of(open_in_file_manager(dir.path())), failed);
  EXPECT_EQ(reply_text(call("open_folder", R"({"path":")" + dir.path() + R"("})")), failed);

  // Its output closed, so that nothing waits on it; it ends by itself a little later.
  write_file(dir / "bin/xdg-open", "#!/bin/sh\nexec >/dev/null 2>&1\nsleep 2\nexit 4\n");
  const auto start = std::chrono::steady_clock::now();
  // The second argument limits how long the call waits; an opener still running when that limit
  // passes is taken as success, even though it will later exit 4.
  EXPECT_EQ(failure_of(open_in_file_manager(dir.path(), 200)), std::nullopt);
  // The 1500 ms bound is below the script's two-second sleep, which proves the call did not wait
  // for the opener to exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

  // Each status is a raw wait status: an exit code is stored shifted left by eight, while a small
  // value with no exit code shifted in, such as 9, means the child was ended by that signal.
  struct Case {
    int status;
    const char* want;
  } cases[] = {
      {2 << 8, "the desktop's opener (xdg-open) failed with exit status 2: the folder was not found"},
      {3 << 8, "the desktop's opener (xdg-open) failed with exit status 3: a program it needs is missing"},
      {127 << 8, "the desktop's opener (xdg-open) failed with exit status 127"},
      {9, "the desktop's opener (xdg-open) was stopped by signal 9"},
  };
  // Status 127 has no meaning text, so only its number is given.
  for (const Case& c : cases) EXPECT_EQ(opener_failure_text(c.status), c.want);
}

// PATH names a folder that does not exist, so no opener can be found and the start itself fails.
TEST_F(OpenFolder, FailsWithTheSystemTextWhenNoOpenerCanStart) {
  TempDir dir;
  ::setenv("PATH", (dir / "empty-bin").c_str(), 1);
  // The failure is the system's error text, not an opener exit status.
  EXPECT_EQ(failure_of(open_in_file_manager(dir.path())), "No such file or directory (os error 2)");
}

// The msg key must be present, even when empty, but its text does not change the "null" reply; a
// missing key is refused and the refusal names it.
TEST(TestLog, NeedsItsTextAndThenIgnoresIt) {
  EXPECT_EQ(reply_text(call("test_log", R"({"msg":""})")), "null");
  EXPECT_EQ(reply_text(call("test_log", R"({"msg":"line\nwith \u00e9"})")), "null");
  EXPECT_EQ(reply_text(call("test_log", R"({"message":"x"})")),
            "invalid args `msg` for command `test_log`: key 'msg' not found");
}
