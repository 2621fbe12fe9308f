/*
 * Tests Filter::parse and the queries on its result. expect_filter parses a spec, requires that it
 * produced no warnings, and checks enabled() for each probe's level and target against the
 * expected answer. The other tests cover max_level, the message regex and the exact warning text
 * for rejected input.
 */
#include "log/filter.hpp"

#include <gtest/gtest.h>

namespace kv::log {
namespace {

struct Probe {
  Level level;
  const char* target;
  bool expected;
};

void expect_filter(std::string_view spec, std::initializer_list<Probe> probes) {
  std::vector<std::string> warnings;
  const auto filter = Filter::parse(spec, &warnings);
  // Shows the first warning, if any, so a failing spec tells what went wrong.
  EXPECT_TRUE(warnings.empty()) << spec << ": " << (warnings.empty() ? "" : warnings.front());
  for (const auto& p : probes) {
    EXPECT_EQ(filter.enabled(p.level, p.target), p.expected)
        << "spec '" << spec << "' level " << static_cast<int>(p.level) << " target " << p.target;
  }
}

TEST(Filter, DirectivesSelectLevelsByTargetAndItsChildren) {
  using L = Level;
  // No directive at all: errors only.
  expect_filter("", {{L::Error, "kelvane", true}, {L::Warn, "kelvane", false}});
  // Items that trim to nothing are skipped, which leaves no directive, so the error default
  // applies.
  expect_filter(" , ", {{L::Error, "x", true}, {L::Warn, "x", false}});
  // A bare level applies everywhere.
  expect_filter("debug", {{L::Debug, "kelvane", true}, {L::Trace, "kelvane", false}, {L::Debug, "other", true}});
  expect_filter("DeBuG", {{L::Debug, "kelvane", true}});
  // target=level covers the target and its :: children, not names that merely start alike.
  expect_filter("kelvane=debug", {{L::Debug, "kelvane", true},
                                  {L::Debug, "kelvane::sftp", true},
                                  {L::Debug, "kelvanex", false},
                                  {L::Error, "other", false},
                                  {L::Error, "kelvanex", false}});
  // A bare target means every level for it.
  expect_filter("kv::ssh", {{L::Trace, "kv::ssh::session", true}, {L::Error, "kv", false}});
  expect_filter("kv::ssh=", {{L::Trace, "kv::ssh", true}});
  // The longest matching target wins, the catch-all covers the rest.
  expect_filter("info,kv=warn,kv::ssh=trace", {{L::Info, "kelvane", true},
                                               {L::Debug, "kelvane", false},
                                               {L::Info, "kv::sftp", false},
                                               {L::Warn, "kv::sftp", true},
                                               {L::Trace, "kv::ssh::kex", true}});
  // Order in the spec does not matter for different targets: sorting by length puts kv::ssh after
  // kv.
  expect_filter("kv::ssh=trace,kv=warn", {{L::Trace, "kv::ssh::kex", true}, {L::Info, "kv::x", false}});
  // off silences; the later of two equal targets wins.
  expect_filter("kelvane=off", {{L::Error, "kelvane", false}});
  // Both targets have the same length; the stable sort keeps the later error last, so it is
  // checked first.
  expect_filter("kelvane=debug,kelvane=error", {{L::Debug, "kelvane", false}, {L::Error, "kelvane", true}});
  // Spaces around the item and on both sides of '=' are trimmed.
  expect_filter(" kelvane = info ", {{L::Info, "kelvane", true}});
}

TEST(Filter, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(Filter::parse("", nullptr).max_level(), level_filter(Level::Error));
  EXPECT_EQ(Filter::parse("off", nullptr).max_level(), kOff);
  // The maximum is taken over all directives, not only the catch-all, so kelvane=debug lifts it
  // above warn.
  EXPECT_EQ(Filter::parse("warn,kelvane=debug", nullptr).max_level(), level_filter(Level::Debug));
  EXPECT_EQ(Filter::parse("kv", nullptr).max_level(), level_filter(Level::Trace));
}

TEST(Filter, RegexMustMatchSomewhereInTheMessage) {
  const auto filter = Filter::parse("debug/conn(ect|ected)", nullptr);
  EXPECT_TRUE(filter.enabled(Level::Debug, "kelvane"));
  EXPECT_TRUE(filter.matches("kelvane connecting to x"));
  EXPECT_FALSE(filter.matches("kelvane initialized"));
  EXPECT_TRUE(Filter::parse("debug", nullptr).matches("anything"));
  // An empty pattern after the '/' matches every message.
  EXPECT_TRUE(Filter::parse("debug/", nullptr).matches("anything"));
}

TEST(Filter, BadDirectivesAreReportedAndSkipped) {
  struct Case {
    const char* spec;
    std::vector<std::string> warnings;
  };
  // Each warning quotes different text. A bad level quotes just the level, a malformed item quotes
  // the whole item, and too many '/'s quotes the whole spec.
  const Case cases[] = {
      {"kelvane=loud,debug", {"invalid logging spec 'loud'"}},
      {"a=b=c", {"invalid logging spec 'a=b=c'"}},
      {"=debug", {"invalid logging spec '=debug'"}},
      {"debug/a/b", {"invalid logging spec 'debug/a/b' (too many '/'s)"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    Filter::parse(c.spec, &warnings);
    EXPECT_EQ(warnings, c.warnings) << c.spec;
  }
  std::vector<std::string> warnings;
  const auto filter = Filter::parse("kelvane=loud,debug", &warnings);
  // The bad item is dropped and the valid debug catch-all still applies.
  EXPECT_TRUE(filter.enabled(Level::Debug, "kelvane"));
  // With everything rejected, the default applies.
  const auto fallback = Filter::parse("debug/a/b", nullptr);
  EXPECT_TRUE(fallback.enabled(Level::Error, "x"));
  EXPECT_FALSE(fallback.enabled(Level::Debug, "x"));

  warnings.clear();
  const auto bad_regex = Filter::parse("debug/(", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("invalid regex filter '(': ", 0), 0u) << warnings[0];
  // A rejected regex leaves the directives in force and no regex at all, so every message matches.
  EXPECT_TRUE(bad_regex.enabled(Level::Debug, "x"));
  EXPECT_TRUE(bad_regex.matches("no regex left"));
}

}  // namespace
}  // namespace kv::log
