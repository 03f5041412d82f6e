// Ranged reads and exports by link or copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "commands/file_ops.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

std::string bytes_of(Result<Bytes>&& r) {
  if (!r.ok()) return "<failed: " + r.error() + ">";
  return std::string(r.value().begin(), r.value().end());
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string export_result(const std::string& src, const std::string& dest, const std::string& name,
                          const std::string& mode) {
  auto r = place_export_file({src, dest, name, mode, std::nullopt, {}});
  return r.ok() ? r.value() : "<failed: " + r.error() + ">";
}

}  // namespace

TEST(ReadRange, GivesTheBytesUpToTheEndOfTheFile) {
  TempDir dir;
  const std::string f = dir / "clip.mp4";
  write_file(f, "0123456789");
  struct Case {
    std::uint64_t start, len;
    std::string want;
  } cases[] = {
      // clang-format off
      {0, 10, "0123456789"}, {0, 4, "0123"},  {6, 4, "6789"},  {6, 100, "6789"},
      {9, 1, "9"},           {10, 5, ""},     {11, 5, ""},     {1ull << 40, 5, ""},
      {3, 0, ""},            {0, ~0ull, "0123456789"},
      // Beyond the largest file the file system allows, and at the very last signed offset.
      {1ull << 62, 5, ""},   {(1ull << 63) - 1, 5, ""}, {(1ull << 63) - 1, ~0ull, ""},
      // Past any position the system can take.
      {1ull << 63, 1, ""},   {~0ull, 0, ""},            {~0ull, ~0ull, ""},
      // clang-format on
  };
  for (const Case& c : cases)
    EXPECT_EQ(bytes_of(read_file_range(f, c.start, c.len)), c.want) << c.start << "+" << c.len;
}

TEST(ReadRange, FailsWithTheSystemText) {
  TempDir dir;
  write_file(dir / "f", "abc");
  fs::create_directories(dir / "folder");
  struct Case {
    std::string path;
    std::uint64_t start, len;
    std::string want;
  } cases[] = {
      // clang-format off
      {dir / "missing", 0, 0, "<failed: No such file or directory (os error 2)>"},
      {dir / "folder", 0, 1, "<failed: Is a directory (os error 21)>"},
      {dir / "folder", 0, 0, ""},  // opens, and nothing is read
      {dir / "f/x", 0, 1, "<failed: Not a directory (os error 20)>"},
      {std::string(dir / "f") + '\0', 0, 1, "<failed: file name contained an unexpected NUL byte>"},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_of(read_file_range(c.path, c.start, c.len)), c.want) << c.path;
}

TEST(ReadRange, ReadsRangesLargerThanTheReservationInFull) {
  TempDir dir;
  const std::string f = dir / "big.mov";
  const std::uint64_t size = 100ull << 20;
  {
    // Sparse except for marks at the start, across the 64 MiB line and at the end.
    int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "line", 4, static_cast<off_t>(kReadRangePreallocLimit - 2)), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
  }
  auto r = read_file_range(f, 0, size);
  ASSERT_TRUE(r.ok());
  const Bytes& b = r.value();
  ASSERT_EQ(b.size(), size);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "head");
  EXPECT_EQ(std::string(b.begin() + kReadRangePreallocLimit - 2, b.begin() + kReadRangePreallocLimit + 2), "line");
  EXPECT_EQ(std::string(b.end() - 4, b.end()), "tail");
  EXPECT_EQ(b[size / 2], 0);
}

TEST(ExportFile, LinksWhenAskedAndTheTargetSharesTheData) {
  TempDir dir;
  const std::string src = dir / "card/C0001.MP4";
  write_file(src, "footage");
  EXPECT_EQ(export_result(src, dir / "out/2024-05-01 post 1", "01 C0001.MP4", "link"), "linked");
  const std::string target = dir / "out/2024-05-01 post 1/01 C0001.MP4";
  EXPECT_EQ(stat_of(target).st_ino, stat_of(src).st_ino);
  EXPECT_EQ(stat_of(src).st_nlink, 2u);
  // Exporting again onto that link replaces it with a new link to the same file.
  EXPECT_EQ(export_result(src, dir / "out/2024-05-01 post 1", "01 C0001.MP4", "link"), "linked");
  EXPECT_EQ(stat_of(src).st_nlink, 2u);
  EXPECT_EQ(read_file(src), "footage");
}

TEST(ExportFile, CopiesForEveryOtherModeWithPermissionsTimesAndAttributes) {
  TempDir dir;
  const std::string src = dir / "card/a.jpg";
  write_file(src, "photo bytes");
  ::chmod(src.c_str(), 0640);
  const timespec times[2] = {{1500000000, 250000000}, {1600000000, 123456789}};
  const bool has_xattr = ::setxattr(src.c_str(), "user.vantrel.test", "v1", 2, 0) == 0;
  for (const std::string mode : {"copy", "Link", "LINK", "", "link ", "hardlink"}) {
    const std::string name = "copy-" + mode + ".jpg";
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);  // the last copy's read moved the access time
    EXPECT_EQ(export_result(src, dir / "out", name, mode), "copied") << "mode '" << mode << "'";
    const std::string target = dir / ("out/" + name);
    struct stat t = stat_of(target), s = stat_of(src);
    EXPECT_NE(t.st_ino, s.st_ino);
    EXPECT_EQ(read_file(target), "photo bytes");
    EXPECT_EQ(t.st_mode & 07777, 0640u);
    EXPECT_EQ(t.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(t.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(t.st_atim.tv_sec, 1500000000);
    if (has_xattr) {
      char value[8] = {};
      EXPECT_EQ(::getxattr(target.c_str(), "user.vantrel.test", value, sizeof value), 2);
      EXPECT_STREQ(value, "v1");
    }
  }
  EXPECT_EQ(stat_of(src).st_nlink, 1u);
}

// An access list as the system stores it: version 2, then (tag, permissions, id) entries.
std::string access_list(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  std::string out;
  auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return out;
}

TEST(ExportFile, CopiesTheAttributesOfAReadOnlySourceWithoutPrivileges) {
  TempDir dir;
  fs::create_directories(dir / "user");
  ::chmod((dir / "user").c_str(), 0777);
  Unprivileged user(dir);
  ASSERT_TRUE(user.active());
  // The user's own read-only file with an attribute of its own and an access list that grants
  // root reading. The list goes on first, so that it is listed before the attribute where the
  // file system keeps them in order.
  const std::string src = dir / "user/card/a.jpg";
  write_file(src, "photo bytes");
  enum : std::uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20 };
  const std::string acl =
      access_list({{kUserObj, 6, ~0u}, {kUser, 4, 0}, {kGroupObj, 4, ~0u}, {kMask, 4, ~0u}, {kOther, 4, ~0u}});
  const bool has_acl = ::setxattr(src.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  if (::setxattr(src.c_str(), "user.vantrel.test", "v1", 2, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(::chmod(src.c_str(), 0444), 0);

  EXPECT_EQ(export_result(src, dir / "user/out", "a.jpg", "copy"), "copied");
  const std::string target = dir / "user/out/a.jpg";
  EXPECT_EQ(read_file(target), "photo bytes");
  EXPECT_EQ(stat_of(target).st_mode & 07777, 0444u);
  char value[8] = {};
  EXPECT_EQ(::getxattr(target.c_str(), "user.vantrel.test", value, sizeof value), 2);
  EXPECT_STREQ(value, "v1");
  if (has_acl) {
    std::string got(64, '\0'), want(64, '\0');
    got.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::getxattr(target.c_str(), "system.posix_acl_access", got.data(), got.size()))));
    want.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::getxattr(src.c_str(), "system.posix_acl_access", want.data(), want.size()))));
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
  }
}

TEST(ExportFile, CopiesWhenTheLinkCannotBeMade) {
  TempDir dir;
  // Another volume, when the machine has one at hand.
  if (stat_of("/dev/shm").st_dev != stat_of(dir.path()).st_dev && ::access("/dev/shm", W_OK) == 0) {
    std::string other = "/dev/shm/vantrel-export-XXXXXX";
    ASSERT_NE(::mkdtemp(other.data()), nullptr);
    write_file(other + "/clip.mov", "on another volume");
    EXPECT_EQ(export_result(other + "/clip.mov", dir / "out", "clip.mov", "link"), "copied");
    EXPECT_EQ(read_file(dir / "out/clip.mov"), "on another volume");
    fs::remove_all(other);
  }
  // With protected hard links, a user may not link to someone else's file it cannot write,
  // but may still read and copy it. Making the file someone else's takes root.
  if (::geteuid() == 0 && read_file("/proc/sys/fs/protected_hardlinks") == "1\n") {
    write_file(dir / "src/clip.mov", "not yours");
    ::chmod((dir / "src/clip.mov").c_str(), 0644);
    fs::create_directories(dir / "dest");
    ::chmod((dir / "dest").c_str(), 0777);
    Unprivileged user(dir);
    ASSERT_TRUE(user.active());
    EXPECT_EQ(export_result(dir / "src/clip.mov", dir / "dest", "clip.mov", "link"), "copied");
    EXPECT_EQ(read_file(dir / "dest/clip.mov"), "not yours");
  }
}

TEST(ExportFile, ReplacesAnExistingTargetAndRefusesAFolderThere) {
  TempDir dir;
  write_file(dir / "src.mp4", "new content");
  write_file(dir / "out/t.mp4", "old content that is longer");
  EXPECT_EQ(export_result(dir / "src.mp4", dir / "out", "t.mp4", "copy"), "copied");
  EXPECT_EQ(read_file(dir / "out/t.mp4"), "new content");

  // A link at the target is removed itself; what it points to stays.
  write_file(dir / "elsewhere.mp4", "keep me");
  fs::create_symlink(dir / "elsewhere.mp4", dir / "out/l.mp4");
  EXPECT_EQ(export_result(dir / "src.mp4", dir / "out", "l.mp4", "copy"), "copied");
  EXPECT_EQ(read_file(dir / "elsewhere.mp4"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "out/l.mp4"));

  fs::create_directories(dir / "out/folder.mp4/inside");
  EXPECT_EQ(export_result(dir / "src.mp4", dir / "out", "folder.mp4", "link"),
            "<failed: Is a directory (os error 21)>");
  EXPECT_TRUE(fs::exists(dir / "out/folder.mp4/inside"));
}

TEST(ExportFile, FailuresGiveTheirTexts) {
  TempDir dir;
  write_file(dir / "out/t.mp4", "previous export");
  write_file(dir / "blocker", "x");
  fs::create_directories(dir / "a folder");
  // A missing source: the link fails silently, the copy reports, and the old target stays whole.
  EXPECT_EQ(export_result(dir / "gone.mp4", dir / "out", "t.mp4", "link"),
            "<failed: No such file or directory (os error 2)>");
  EXPECT_EQ(read_file(dir / "out/t.mp4"), "previous export");
  EXPECT_EQ(export_result(dir / "a folder", dir / "out", "f.mp4", "copy"),
            "<failed: the source path is neither a regular file nor a symlink to a regular file>");
  EXPECT_EQ(export_result(dir / "a folder", dir / "out", "f.mp4", "link"),
            "<failed: the source path is neither a regular file nor a symlink to a regular file>");
  EXPECT_EQ(export_result(dir / "blocker", dir / "blocker/sub", "x.mp4", "copy"),
            "<failed: Not a directory (os error 20)>");
  EXPECT_EQ(export_result(dir / "blocker", dir / "out", std::string("x") + '\0', "copy"),
            "<failed: file name contained an unexpected NUL byte>");
}

TEST(ExportFile, RefusesToReplaceTheSourceWithItselfAndRemovesNothing) {
  TempDir dir;
  write_file(dir / "card/C0001.MP4", "the only copy");
  fs::create_directory_symlink(dir / "card", dir / "card-link");
  fs::create_symlink(dir / "card/C0001.MP4", dir / "pointer.mp4");
  struct Case {
    std::string src, dest, name;
  } cases[] = {
      {dir / "card/C0001.MP4", dir / "card", "C0001.MP4"},
      {dir / "card/C0001.MP4", dir / "card/", "C0001.MP4"},
      {dir / "card/C0001.MP4", dir / "card/../card/.", "C0001.MP4"},
      {dir / "card/C0001.MP4", dir / "card-link", "C0001.MP4"},
      {dir / "card-link/C0001.MP4", dir / "card", "C0001.MP4"},
      {dir / "pointer.mp4", dir / "card", "C0001.MP4"},  // the file the source link leads to
      {dir / "pointer.mp4", dir.path(), "pointer.mp4"},  // the source link itself
  };
  for (const Case& c : cases) {
    for (const char* mode : {"link", "copy"}) {
      EXPECT_EQ(export_result(c.src, c.dest, c.name, mode), "<failed: " + std::string(kSameEntryText) + ">")
          << c.src << " -> " << c.dest << " " << c.name << " " << mode;
      EXPECT_EQ(read_file(dir / "card/C0001.MP4"), "the only copy");
      EXPECT_TRUE(fs::is_symlink(dir / "pointer.mp4"));
    }
  }
  // A second hard link of the source elsewhere is another entry and is replaced as usual.
  fs::create_directories(dir / "post");
  ASSERT_EQ(::link((dir / "card/C0001.MP4").c_str(), (dir / "post/01.MP4").c_str()), 0);
  EXPECT_EQ(export_result(dir / "card/C0001.MP4", dir / "post", "01.MP4", "copy"), "copied");
  EXPECT_EQ(stat_of(dir / "card/C0001.MP4").st_nlink, 1u);
  EXPECT_EQ(read_file(dir / "post/01.MP4"), "the only copy");
}
