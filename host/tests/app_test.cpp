// The application context: version, window pattern, access rules, embedded assets, start-up
// failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "app/access.h"
#include "app/assets.h"
#include "app/context.h"
#include "app/glob.h"
#include "app/semver.h"

using namespace vantrel;

// Each row gives the text, whether it should parse, and the expected major, minor, patch,
// pre-release and build fields. The rejected forms are: too few or too many parts, a leading zero,
// an empty pre-release or build, an empty identifier between dots, a non-digit, and one past the
// largest 64-bit value (18446744073709551615 is accepted).
TEST(SemVer, ParsesTheFormsItShould) {
  struct Case {
    const char* text;
    bool ok;
    SemVer want;
  } cases[] = {
      {"0.3.4", true, {0, 3, 4, "", ""}},
      {"1.0.0-rc.1", true, {1, 0, 0, "rc.1", ""}},
      {"1.2.3+build.7", true, {1, 2, 3, "", "build.7"}},
      {"1.2.3-beta-2+sha.5114f85", true, {1, 2, 3, "beta-2", "sha.5114f85"}},
      {"18446744073709551615.0.0", true, {18446744073709551615ull, 0, 0, "", ""}},
      {"0.3", false, {}},
      {"0.3.4.5", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3+", false, {}},
      {"1.2.3-a..b", false, {}},
      {"1.2.x", false, {}},
      {"18446744073709551616.0.0", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    // Fields are compared only when both the parse and the row say ok. A text that is wrongly
    // accepted or rejected is already caught by the ok() check above.
    if (v && c.ok) {
      EXPECT_EQ(*v, c.want) << c.text;
    }
  }
}

// Matching is case-sensitive and covers the whole label. "*" matches the empty string, "?" exactly
// one character, "[...]" a set or range and "[!...]" its complement, and a backslash escapes.
// Worked case: "a*b*c" fails on "aXbYbZ" because nothing is left to match the final c.
TEST(Glob, MatchesWindowLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      // clang-format off
      {"main", "main", true},      {"main", "Main", false},       {"main", "main2", false},
      {"main", "mai", false},      {"*", "", true},               {"*", "anything", true},
      {"ma*", "main", true},       {"*in", "main", true},         {"m*n", "mn", true},
      {"m?in", "main", true},      {"m?in", "min", false},        {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},  {"[a-c]x", "bx", true},        {"\\*", "*", true},
      {"\\*", "a", false},         {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYbZ", false},
      // clang-format on
  };
  for (const auto& c : cases) {
    auto g = GlobPattern::compile(c.pattern);
    // ASSERT stops the loop at the first pattern that will not compile, so every pattern in the
    // table must be valid.
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.label), c.match) << c.pattern << " vs " << c.label;
  }
  // An unclosed bracket and a trailing lone backslash are both compile failures, which give a
  // falsy result.
  EXPECT_FALSE(GlobPattern::compile("[abc"));
  EXPECT_FALSE(GlobPattern::compile("abc\\"));
}

// A command is allowed only when it is inside the granted default sets, comes from the window
// labelled "main", and comes from local content. Each false row breaks exactly one of those
// conditions.
TEST(Access, GrantsTheDefaultSetsToTheMainWindowOnly) {
  auto rules = build_access_rules("main");
  ASSERT_TRUE(rules);
  // The exact count pins the granted set, so any change to a manifest's default set shows up here.
  EXPECT_EQ(rules->allowed.size(), 100u);

  struct Case {
    const char* group;
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      // clang-format off
      {"dialog", "open", "main", true, true},
      {"dialog", "message", "main", true, true},
      {"events", "listen", "main", true, true},
      {"window", "toggle_maximize", "main", true, true},
      {"window", "title", "main", true, true},
      {"window", "create", "main", true, false},       // outside the grant
      {"window", "set_title", "main", true, false},
      {"webview", "create", "main", true, false},
      {"application", "exit", "main", true, false},
      {"dialog", "open", "other", true, false},        // another window
      {"dialog", "open", "main", false, false},        // remote content
      {"window", "no_such_command", "main", true, false},
      {"scan_folder", "scan_folder", "main", true, false},
      // clang-format on
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules->allows(c.group, c.command, c.window, c.local), c.allowed)
        << c.group << "." << c.command << " from " << c.window;
}

// The rules hold eleven manifests. The first is "core", whose default set has nine entries. The
// rest are checked against the table by group for their permission count and default-set size.
TEST(Access, ManifestsHoldAnAllowAndADenyPerName) {
  auto rules = build_access_rules("main");
  ASSERT_TRUE(rules);
  std::map<std::string, std::pair<std::size_t, std::size_t>> want = {
      // clang-format off
      {"application", {36, 8}}, {"events", {8, 4}},  {"images", {10, 5}},    {"menus", {44, 22}},
      {"paths", {18, 9}},       {"resources", {2, 1}}, {"tray", {32, 16}},    {"webview", {36, 4}},
      {"window", {158, 28}},    {"dialog", {10, 5}},
      // clang-format on
  };
  ASSERT_EQ(rules->manifests.size(), 11u);
  EXPECT_EQ(rules->manifests[0].group, "core");
  EXPECT_EQ(rules->manifests[0].default_set.size(), 9u);
  for (std::size_t i = 1; i < rules->manifests.size(); ++i) {
    const auto& m = rules->manifests[i];
    // ASSERT here also keeps want[m.group] below from silently inserting a {0, 0} entry for an
    // unknown group.
    ASSERT_TRUE(want.count(m.group)) << m.group;
    EXPECT_EQ(m.permissions.size(), want[m.group].first) << m.group;
    EXPECT_EQ(m.default_set.size(), want[m.group].second) << m.group;
    for (const auto& p : m.permissions) {
      // rfind(prefix, 0) == 0 is a starts-with test, so every identifier must begin with "allow-"
      // or "deny-".
      EXPECT_TRUE(p.identifier.rfind("allow-", 0) == 0 || p.identifier.rfind("deny-", 0) == 0) << p.identifier;
      EXPECT_EQ(p.commands.size(), 1u) << p.identifier;
    }
  }
  // ask and confirm are message boxes
  const auto& dialog = rules->manifests.back();
  for (const auto& p : dialog.permissions)
    if (p.identifier == "allow-confirm" || p.identifier == "allow-ask") {
      // Both allow-ask and allow-confirm map to the single "message" command.
      EXPECT_EQ(p.commands[0], "message");
    }
}

namespace {
// A path that cannot be opened yields an empty vector, so a missing source file fails the
// comparison rather than throwing.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The checkout, or where VANTREL_SOURCE_DIR says a copy of it is (the unprivileged run uses a
// copy, since that user may not be able to read the checkout).
std::string source_dir() {
  const char* dir = std::getenv("VANTREL_SOURCE_DIR");
  // An unset or empty variable falls back to the compile-time VANTREL_SOURCE_DIR.
  return dir && *dir ? dir : VANTREL_SOURCE_DIR;
}
}  // namespace

// Every key must inflate byte for byte to the file at the same path under src/. Keys start with a
// slash, so "/index.html" maps to src/index.html.
TEST(Assets, InflateToTheSourceFilesAndMissKeysCleanly) {
  AssetTable table(embedded_asset_entries());
  auto keys = table.keys();
  // The page, its note, and the typeface in four weights (two character ranges each) with its
  // style sheet and licence.
  std::set<std::string> want{"/index.html", "/README.md", "/fonts/schibsted-grotesk.css", "/fonts/OFL.txt"};
  // Two ranges times four weights gives eight font files, for twelve keys in all with the four
  // named ones.
  for (const char* range : {"latin", "latin-ext"})
    for (int weight : {400, 500, 600, 700})
      want.insert("/fonts/schibsted-grotesk-" + std::string(range) + "-" + std::to_string(weight) + "-normal.woff2");
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), want);
  for (const std::string& key : want) {
    auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, read_file(source_dir() + "/src" + key)) << key;
  }
  // Each lookup inflates anew; nothing is cached between them.
  EXPECT_EQ(table.get("/index.html"), table.get("/index.html"));
  EXPECT_FALSE(table.get("/missing.html"));
  // The leading slash is part of the key; without it the lookup misses.
  EXPECT_FALSE(table.get("index.html"));
  // The page has no recorded CSP hashes.
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
}

TEST(Assets, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/README.md", "text/markdown; charset=utf-8"},
      {"/fonts/schibsted-grotesk.css", "text/css; charset=utf-8"},
      {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
      {"/fonts/schibsted-grotesk-latin-700-normal.woff2", "font/woff2"},
      {"/x.js", "text/javascript; charset=utf-8"},
      // Only the last dot counts, and a name without one is plain bytes.
      {"/fonts.css/face.woff2", "font/woff2"},
      {"/LICENSE", "application/octet-stream"},
      {"/x.woff", "application/octet-stream"},
  };
  // The type comes from the extension after the last dot only. Unknown extensions such as ".woff",
  // and names with no dot, fall back to application/octet-stream.
  for (const auto& [key, type] : cases) EXPECT_EQ(asset_content_type(key), type) << key;
}

TEST(Assets, ADamagedStreamInflatesToNothing) {
  const auto& entry = embedded_asset_entries().front();
  // Keeping only the first half of a valid compressed stream must make inflation fail.
  std::basic_string<unsigned char> cut(entry.brotli.substr(0, entry.brotli.size() / 2));
  EXPECT_FALSE(brotli_inflate(cut));
  std::basic_string<unsigned char> junk(entry.brotli);
  // One extra byte after a complete stream must also make inflation fail, not be ignored.
  junk += static_cast<unsigned char>(0x55);
  EXPECT_FALSE(brotli_inflate(junk));
}

TEST(Context, HoldsTheFixedConfiguration) {
  AppContext ctx = build_app_context(AssetTable(embedded_asset_entries()));
  EXPECT_EQ(ctx.version, (SemVer{0, 3, 4, "", ""}));
  EXPECT_EQ(ctx.package.identifier, "app.vantrel.desktop");
  EXPECT_EQ(ctx.package.product_name, "Vantrel");
  EXPECT_EQ(ctx.package.crate_name, "corvand");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.url, "index.html");
  EXPECT_EQ(ctx.window.title, "Vantrel");
  EXPECT_EQ(std::make_pair(ctx.window.width, ctx.window.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(ctx.window.min_width, ctx.window.min_height), std::make_pair(1024, 640));
  // The window background is RGBA 27, 27, 28, 255, which open_window also uses for the web view
  // and the window's CSS.
  EXPECT_EQ((std::array<int, 4>{ctx.window.background.r, ctx.window.background.g, ctx.window.background.b,
                                ctx.window.background.a}),
            (std::array<int, 4>{27, 27, 28, 255}));
  EXPECT_TRUE(ctx.window.drag_drop);
  EXPECT_FALSE(ctx.window.private_browsing);
  // Some icon pixels are fully transparent, some opaque.
  bool clear = false, opaque = false;
  // Pixels are four bytes each in RGBA order, so the alpha values sit at indexes 3, 7, 11 and
  // onward.
  for (std::size_t i = 3; i < ctx.icon_rgba.size(); i += 4) {
    clear |= ctx.icon_rgba[i] == 0;
    opaque |= ctx.icon_rgba[i] == 255;
  }
  EXPECT_TRUE(clear && opaque);
  EXPECT_EQ(ctx.page_scripts.size(), 2u);
}

// A throwing builder must end the process with status 101. Stderr must hold the thread's own
// report followed by the context-creation failure line.
TEST(ContextThreadDeathTest, BuildFailureEndsWith101AfterTheThreadsReport) {
  EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("bad version"); }),
              testing::ExitedWithCode(101),
              "failed while building the application context: bad version\n"
              "failed to create the generated application context");
}

// A stack of SIZE_MAX / 2 cannot be allocated, so thread creation fails. The regex accepts any OS
// error text and number.
TEST(ContextThreadDeathTest, AThreadThatCannotStartEndsWith101) {
  // No system can give a thread a stack of this size.
  EXPECT_EXIT(build_context_on_thread([] { return build_app_context(AssetTable({})); }, SIZE_MAX / 2),
              testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: .* \\(os error [0-9]+\\)");
}

TEST(ContextThread, BuildsOnAThreadWithTheStackItAskedFor) {
  std::size_t stack = 0;
  build_context_on_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's attributes, so the size read is the one the
    // builder thread really got.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(AssetTable({}));
  });
  // 8u << 20 is 8,388,608 bytes, which is 8 MiB.
  EXPECT_GE(stack, 8u << 20);
}
