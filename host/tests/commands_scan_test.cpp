// The folder scan: walk rules, entry fields and the exact JSON reply.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "commands/scan.h"
#include "commands_test_util.h"

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// Sets both the access and the modification time; AT_SYMLINK_NOFOLLOW applies the change to a link
// itself rather than to its target.
void set_mtime(const std::string& path, std::int64_t sec, long nsec) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The walk's entries; the reply written as the walk goes must be their JSON exactly.
std::vector<ScanEntry> walk_ok(const std::string& path) {
  // Runs the walk that collects entries and, separately, the streaming JSON form of the same scan,
  // and requires the streamed text to equal scan_entries_json of those entries; it returns an
  // empty list when the walk fails.
  auto r = walk_media_folder(path);
  EXPECT_TRUE(r.ok()) << path << ": " << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  auto json = scan_folder_json(path);
  EXPECT_TRUE(json.ok());
  if (json.ok()) {
    EXPECT_EQ(json.value(), scan_entries_json(r.value())) << path;
  }
  return r.value();
}

// The same walk with room for just ten more descriptors than are open now: a walk that held an
// eleventh listing open, or a descriptor beside its listings, would lose a folder.
std::vector<ScanEntry> walk_with_ten_descriptors(const std::string& path) {
  // Collects the descriptor numbers open now, skipping "." and ".." and the descriptor of this
  // listing itself, which is closed right after.
  std::set<int> in_use;
  DIR* fds = ::opendir("/proc/self/fd");
  EXPECT_NE(fds, nullptr);
  if (!fds) return {};
  while (dirent* e = ::readdir(fds))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(fds)) in_use.insert(std::atoi(e->d_name));
  ::closedir(fds);
  rlim_t limit = 0;
  // Grows the limit until ten unused numbers lie below it; for example, with only 0, 1 and 2 open,
  // the loop stops at 13, so numbers 3 through 12 are free.
  for (int free_slots = 0; free_slots < 10; ++limit)
    if (!in_use.count(static_cast<int>(limit))) ++free_slots;
  rlimit old{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  // Only the soft limit is lowered; the old limits are put back right after the walk, whatever it
  // returned.
  tight.rlim_cur = limit;
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<ScanEntry> got = walk_ok(path);
  ::setrlimit(RLIMIT_NOFILE, &old);
  return got;
}

// Keeps the entries' order, so tests that need a given order compare these directly.
std::vector<std::string> rels(const std::vector<ScanEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const ScanEntry& e : entries) out.push_back(e.rel);
  return out;
}

// Sorting makes a comparison independent of listing order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What a walk without any limit on open listings gives: every folder's entries in listing
// order, a subfolder's entries right after it.
void reference_walk(const std::string& path, const std::string& rel, std::vector<std::string>& out) {
  // Relies on d_type to tell folders from files; names starting with '.' are skipped, which also
  // drops "." and "..".
  DIR* d = ::opendir(path.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name[0] == '.') continue;
    // Recursing at the moment a folder is listed places its whole subtree right after it, before
    // the rest of its parent's entries.
    if (e->d_type == DT_DIR)
      reference_walk(path + "/" + name, rel + "/" + name, out);
    else if (e->d_type == DT_REG)
      out.push_back(rel + "/" + name);
  }
  ::closedir(d);
}

}  // namespace

TEST(ScanFolder, GivesEachMediaFileWithPathRelNameSizeAndTime) {
  TempDir dir;
  const std::string card = dir / "CARD";
  write_file(card + "/DCIM/100MSDCF/C0001.MP4", "12345");
  // 123999999 ns is 123 ms plus 999999 ns; the expected mtime keeps only the whole 123 ms.
  set_mtime(card + "/DCIM/100MSDCF/C0001.MP4", 1700000000, 123999999);
  auto entries = walk_ok(card);
  ASSERT_EQ(entries.size(), 1u);
  const ScanEntry& e = entries[0];
  EXPECT_EQ(e.path, card + "/DCIM/100MSDCF/C0001.MP4");
  // rel begins with the scanned folder's own last name, not with its full path.
  EXPECT_EQ(e.rel, "CARD/DCIM/100MSDCF/C0001.MP4");
  EXPECT_EQ(e.name, "C0001.MP4");
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(e.mtime, 1700000000123.0);

  // A trailing slash on the scanned path gets no second one; "." components change no label.
  for (const std::string& spelled : {card + "/", card + "/.", card + "/./"}) {
    // Each spelling must give the same label and the same rel.
    auto again = walk_ok(spelled);
    ASSERT_EQ(again.size(), 1u) << spelled;
    EXPECT_EQ(again[0].rel, "CARD/DCIM/100MSDCF/C0001.MP4") << spelled;
  }
  // path is built without a doubled slash even when the scanned path ends in one.
  EXPECT_EQ(walk_ok(card + "/")[0].path, card + "/DCIM/100MSDCF/C0001.MP4");
}

TEST(ScanFolder, WritesTheCompactJsonFormExactly) {
  // The entries hold quotes, backslashes, a tab, multibyte text, the largest 64-bit size and
  // doubles with no fraction.
  std::vector<ScanEntry> entries = {
      {"/m/CARD/a \"q\"\\.mp4", "CARD/a \"q\"/.mp4", "a \"q\"\\.mp4", 18446744073709551615ull, 500.0},
      {"/m/CARD/caf\xC3\xA9\t.jpg", "CARD/caf\xC3\xA9\t.jpg", "caf\xC3\xA9\t.jpg", 0, 0.0},
      {"/m/CARD/x.mov", "CARD/x.mov", "x.mov", 7, 1700000000123.0},
  };
  // The expected text escapes quotes, backslashes and the tab, keeps the multibyte bytes raw,
  // writes the size as a full integer and writes each whole-number double with ".0".
  EXPECT_EQ(
      scan_entries_json(entries),
      R"([{"path":"/m/CARD/a \"q\"\\.mp4","rel":"CARD/a \"q\"/.mp4","name":"a \"q\"\\.mp4","size":18446744073709551615,"mtime":500.0},)"
      "{\"path\":\"/m/CARD/caf\xC3\xA9\\t.jpg\",\"rel\":\"CARD/caf\xC3\xA9\\t.jpg\",\"name\":\"caf\xC3\xA9\\t.jpg\",\"size\":0,\"mtime\":0.0},"
      R"({"path":"/m/CARD/x.mov","rel":"CARD/x.mov","name":"x.mov","size":7,"mtime":1700000000123.0}])");
  // An empty list is written as "[]", not as an empty text.
  EXPECT_EQ(scan_entries_json({}), "[]");
}

TEST(ScanFolder, JsonIsTheLibrarysCompactFormForAnyText) {
  std::string every_control;
  // Bytes 1 to 31 cover every control character except NUL, which the next line's text holds in
  // its middle.
  for (int c = 1; c < 0x20; ++c) every_control += static_cast<char>(c);
  // clang-format off
  const std::string texts[] = {"", every_control, std::string("nul\0in", 6), "\x7F del", "\"\\/\"",
                               "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA5", "plain/path.mp4"};
  // clang-format on
  const double times[] = {0.0, 500.0, 1700000000123.0, 999999999999999.0, 1e15, 9007199254740993.0, 1e300};
  std::vector<ScanEntry> entries;
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  std::uint64_t size = 0;
  for (const std::string& t : texts)
    for (double mtime : times) {
      // Each entry gets a different size; unsigned arithmetic wraps modulo 2^64, so later sizes
      // reach large values.
      size = size * 31 + 7;
      entries.push_back({t + "/p", "r/" + t, t, size, mtime});
      want.push_back({{"path", t + "/p"}, {"rel", "r/" + t}, {"name", t}, {"size", size}, {"mtime", mtime}});
    }
  // ordered_json keeps keys in insertion order, so its compact dump is the exact text the scan's
  // writer must match.
  EXPECT_EQ(scan_entries_json(entries), want.dump());
}

// The expected results show ASCII-only case folding, an extension that must follow a dot and end
// the name, and no match for a trailing space, an empty extension or non-ASCII bytes.
TEST(ScanFolder, KeepsOnlyMediaExtensionsInAnyLetterCase) {
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      // clang-format off
      {"clip.MOV", true},     {"clip.mp4", true},      {"C.Mp4", true},        {"a.b.jpeg", true},
      {"p.HEIC", true},       {"p.heif", true},        {"r.arw", true},        {"r.CR2", true},
      {"r.cr3", true},        {"r.nef", true},         {"r.dng", true},        {"r.raf", true},
      {"r.orf", true},        {"r.RW2", true},         {"v.m4v", true},        {"s.png", true},
      {"clip.mp4.part", false}, {"notes.txt", false},  {"clip", false},        {"mp4", false},
      {"clip.", false},       {"clip.mp4 ", false},    {"clip.mp", false},     {"clip.jpgx", false},
      {"clip.m\xC3\xA9" "4", false}, {"clip.\xFF\xFE", false}, {"clip.tif", false}, {"clip.MP\xC4\xB0", false},
      // clang-format on
  };
  TempDir dir;
  std::vector<std::string> want;
  for (const Case& c : cases) {
    EXPECT_EQ(has_media_extension(c.name), c.kept) << c.name;
    write_file(dir / (std::string("f/") + c.name), "x");
    if (c.kept) want.push_back(std::string("f/") + c.name);
  }
  // The walk and has_media_extension must agree: a file in the folder is listed exactly when its
  // name passes the check.
  EXPECT_EQ(sorted(rels(walk_ok(dir / "f"))), sorted(want));
}

TEST(ScanFolder, LeavesOutHiddenEntriesBelowTheStartButWalksAHiddenStart) {
  TempDir dir;
  const std::string start = dir / ".footage";
  write_file(start + "/keep.mp4", "x");
  write_file(start + "/.DS_Store", "x");
  write_file(start + "/._C0001.MP4", "x");
  write_file(start + "/.hidden/inside.mp4", "x");
  write_file(start + "/sub/.deep/inside.jpg", "x");
  write_file(start + "/sub/ok.jpg", "x");
  // The start may itself be hidden, but below it every name starting with '.' is skipped; for a
  // folder this also drops everything inside it.
  EXPECT_EQ(sorted(rels(walk_ok(start))), (std::vector<std::string>{".footage/keep.mp4", ".footage/sub/ok.jpg"}));
}

TEST(ScanFolder, NeverFollowsLinksBelowTheStartButWalksALinkedStart) {
  TempDir dir;
  write_file(dir / "videos/real.mp4", "x");
  write_file(dir / "card/own.mp4", "x");
  fs::create_symlink(dir / "videos/real.mp4", dir / "card/b.mp4");
  fs::create_directory_symlink(dir / "videos", dir / "card/linked-folder");
  // Links below the start are left out whether they point at a file or at a folder.
  EXPECT_EQ(rels(walk_ok(dir / "card")), std::vector<std::string>{"card/own.mp4"});

  fs::create_directory_symlink(dir / "videos", dir / "via-link");
  auto entries = walk_ok(dir / "via-link");
  ASSERT_EQ(entries.size(), 1u);
  // A linked start is followed, and both path and rel keep the link's own spelling rather than its
  // target's.
  EXPECT_EQ(entries[0].path, dir / "via-link/real.mp4");
  EXPECT_EQ(entries[0].rel, "via-link/real.mp4");
}

// The cases show mtime counted in whole milliseconds with nanoseconds below a millisecond dropped:
// 0 s + 500000000 ns gives 500, 999999 ns alone gives 0, 1 s + 1999999 ns gives 1001, and any
// negative second count gives 0.
TEST(ScanFolder, TimesBefore1970AreZeroAndMillisecondsAreTruncated) {
  TempDir dir;
  struct Case {
    const char* name;
    std::int64_t sec;
    long nsec;
    double want;
  } cases[] = {
      {"a.mp4", 0, 500000000, 500.0},          {"b.mp4", 0, 999999, 0.0},     {"c.mp4", -1, 0, 0.0},
      {"d.mp4", -86400L * 30, 999999999, 0.0}, {"e.mp4", 1, 1999999, 1001.0},
  };
  for (const Case& c : cases) {
    write_file(dir / (std::string("t/") + c.name), "x");
    set_mtime(dir / (std::string("t/") + c.name), c.sec, c.nsec);
  }
  auto entries = walk_ok(dir / "t");
  ASSERT_EQ(entries.size(), std::size(cases));
  // Listing order is not fixed, so each case is found by its name.
  for (const Case& c : cases) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ScanEntry& e) { return e.name == c.name; });
    ASSERT_NE(it, entries.end()) << c.name;
    EXPECT_EQ(it->mtime, c.want) << c.name;
  }
}

TEST(ScanFolder, ConvertsNamesToTextAndRelToSlashes) {
  TempDir dir;
  write_file(dir / "s/a\\b.mp4", "x");
  write_file(dir / "s/dir\\x/in.png", "x");
  auto entries = walk_ok(dir / "s");
  ASSERT_EQ(entries.size(), 2u);
  for (const ScanEntry& e : entries) {
    if (e.name == "a\\b.mp4") {
      EXPECT_EQ(e.path, dir / "s/a\\b.mp4");
      // A backslash in a name stays in path and name but becomes '/' in rel.
      EXPECT_EQ(e.rel, "s/a/b.mp4");
    } else {
      EXPECT_EQ(e.name, "in.png");
      EXPECT_EQ(e.path, dir / "s/dir\\x/in.png");
      EXPECT_EQ(e.rel, "s/dir/x/in.png");
    }
  }
}

TEST(ScanFolder, NamesThatAreNotUtf8GetTextsThatLeadBackToTheirFiles) {
  TempDir dir;
  const std::string R = "\xEF\xBF\xBD";
  // The first three names differ only in bytes that are not UTF-8; a lossy conversion would make
  // them equal, and the two "sub" folders likewise.
  const std::string top = dir / "Trip\xE9";  // the scanned folder's own name, Latin-1
  // Shortened to U+FFFD, the first three names and the folders would be the same.
  const std::string names[] = {"clip\xFF.mp4", "clip" + R + ".mp4", "clip" + path_to_text("\xFF") + ".mp4",
                               "sub\xFF/in\xC3.jpg", "sub" + R + "/in\xC3.jpg"};
  // Each file's content is its own relative name, so reading it back shows which file a text
  // reached.
  for (const std::string& n : names) write_file(top + "/" + n, n);
  auto entries = walk_ok(top);
  ASSERT_EQ(entries.size(), std::size(names));
  std::set<std::string> paths, rels, keys;
  for (const ScanEntry& e : entries) {
    paths.insert(e.path);
    rels.insert(e.rel);
    // Each text names its own file: the bytes read back are the file's own.
    EXPECT_EQ(read_file(text_to_path(e.path)), text_to_path(e.rel.substr(e.rel.find('/') + 1))) << e.rel;
    // path is the start's text joined with rel minus its label, so both are built from one
    // conversion.
    EXPECT_EQ(e.path, path_to_text(top) + e.rel.substr(e.rel.find('/')));
    EXPECT_EQ(e.rel.substr(0, e.rel.find('/')), path_to_text("Trip\xE9"));
    EXPECT_EQ(e.name, e.rel.substr(e.rel.rfind('/') + 1));
  }
  // Equal counts of distinct paths and rels show that no two files collapsed into one text; the
  // same scan with only ten spare descriptors must give identical JSON.
  EXPECT_EQ(paths.size(), std::size(names));
  EXPECT_EQ(rels.size(), std::size(names));
  // Found the same way when descriptors are short and each file goes by its whole path.
  EXPECT_EQ(scan_entries_json(walk_with_ten_descriptors(top)), scan_entries_json(entries));
  // The reply is valid JSON for those names.
  EXPECT_TRUE(nlohmann::json::accept(scan_entries_json(entries)));
}

// Each maximal invalid subpart becomes one replacement: a truncated sequence gives one, while
// overlong, surrogate and too-high sequences, whose bytes cannot start or continue a valid
// character, give one per byte.
TEST(ScanFolder, LossyConversionReplacesEachMaximalInvalidSequence) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      // clang-format off
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA5", "\xF0\x9F\x8E\xA5"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                         // cut short at the end
      {"\xE2\x82", R},                     // one maximal prefix, one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xC0\xAF", R + R},                 // overlong
      {"\xED\xA0\x80", R + R + R},         // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x8E", R},
      {"\x80\x80", R + R},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.want) << c.in;
}

// The label is the last name after trailing slashes and "." parts are dropped; paths that end at
// the root, at "." or at ".." fall back to "Footage".
TEST(ScanFolder, LabelIsTheLastNameOrFootage) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      // clang-format off
      {"/Volumes/CARD", "CARD"}, {"/Volumes/CARD/", "CARD"}, {"/Volumes/CARD/.", "CARD"},
      {"/a/./b//", "b"},         {"rel/trip", "trip"},       {"trip", "trip"},
      {"/", "Footage"},          {".", "Footage"},           {"/a/..", "Footage"},
      {"..", "Footage"},         {"/.hidden", ".hidden"},    {"/x/\xFF", "\xEF\xBF\xBD\xE2\x81\xA1\xE2\x81\xA0\xE2\x81\xA0\xE2\x81\xA2"},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(scan_label(c.path), c.want) << c.path;
}

// A regular file, a missing name, a link to a file and the empty path all fail with the same text,
// and the streaming form returns that same failure.
TEST(ScanFolder, FailsOnlyWhenThePathNamesNoFolder) {
  TempDir dir;
  write_file(dir / "file.mp4", "x");
  fs::create_symlink(dir / "file.mp4", dir / "link-to-file");
  for (const std::string& p : {dir / "file.mp4", dir / "missing", dir / "link-to-file", std::string()}) {
    auto r = walk_media_folder(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "That isn't a folder. Choose or drop a folder of footage.");
    EXPECT_EQ(scan_folder_json(p), r.failure()) << p;
  }
  fs::create_directories(dir / "empty/sub");
  write_file(dir / "empty/sub/readme.txt", "x");
  // A folder holding no media, even with subfolders, is an empty list and not a failure.
  EXPECT_TRUE(walk_ok(dir / "empty").empty());

  // An unreadable start is an empty list; an unreadable subfolder is skipped.
  write_file(dir / "locked/in.mp4", "x");
  // Mode 0111 allows passing through a folder but not listing it.
  write_file(dir / "open/sub/in.mp4", "x");
  write_file(dir / "open/top.mp4", "x");
  ::chmod((dir / "locked").c_str(), 0111);
  ::chmod((dir / "open/sub").c_str(), 0111);
  Unprivileged user(dir);
  ASSERT_TRUE(user.active());
  // The start cannot be listed, so the result is empty rather than a failure.
  EXPECT_TRUE(walk_ok(dir / "locked").empty());
  // The subfolder that cannot be listed is skipped, and the other files are still found.
  EXPECT_EQ(rels(walk_ok(dir / "open")), std::vector<std::string>{"open/top.mp4"});
}

TEST(ScanFolder, ScanOfTheRootLabelsEntriesFootage) {
  // Walking all of / is too much for a test; "/." names the same folder without a last name.
  // Only the label matters here, so check it through a path that ends in "..".
  TempDir dir;
  write_file(dir / "x/clip.mp4", "x");
  fs::create_directories(dir / "x/y");
  // The last component is "..", so the label falls back to "Footage" although the folder has a
  // real name.
  auto entries = walk_ok(dir / "x/y/..");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].rel, "Footage/clip.mp4");
  // path keeps the scanned spelling, "y/..", with no normalization.
  EXPECT_EQ(entries[0].path, dir / "x/y/../clip.mp4");
}

TEST(ScanFolder, DeepTreesKeepDepthFirstListingOrderPastTenOpenListings) {
  TempDir dir;
  // 14 levels, each with files before and after a subfolder in listing order, and siblings
  // with their own children, so that listings are read ahead while entries remain in them.
  std::string level = dir / "deep";
  // Each level holds six files and a side folder with one file, then leads down to the next level,
  // so listings stay open with entries left while deeper ones are read.
  for (int depth = 0; depth < 14; ++depth) {
    for (int i = 0; i < 6; ++i)
      write_file(level + "/f" + std::to_string(depth) + "_" + std::to_string(i) + ".jpg", "x");
    write_file(level + "/side" + std::to_string(depth) + "/s.mov", "x");
    level += "/d" + std::to_string(depth);
  }
  write_file(level + "/bottom.mp4", "x");
  std::vector<std::string> want;
  reference_walk(dir / "deep", "deep", want);
  // 14 levels of 6 files plus 1 side file each, plus the bottom file, make 99 entries.
  ASSERT_EQ(want.size(), 14u * 7 + 1);
  EXPECT_EQ(rels(walk_ok(dir / "deep")), want);

  // With only ten spare descriptors the walk must keep the same depth-first order as the unlimited
  // walk.
  EXPECT_EQ(rels(walk_with_ten_descriptors(dir / "deep")), want);
}
