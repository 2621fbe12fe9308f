/*
 * Tests the record layout with and without colour, and how style text and terminal state choose
 * colour.
 */
#include "log/format.hpp"

#include <gtest/gtest.h>

namespace kv::log {
namespace {

TEST(Format, OneLineWithTimestampLevelTargetAndMessage) {
  const std::time_t when = 1714566896;  // 2024-05-01T12:34:56Z
  EXPECT_EQ(rfc3339_utc(when), "2024-05-01T12:34:56Z");
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_record(Level::Debug, "kelvane", "kelvane initialized", when, false),
            "[2024-05-01T12:34:56Z DEBUG kelvane] kelvane initialized\n");
  EXPECT_EQ(format_record(Level::Info, "kv::ssh", "m", when, false), "[2024-05-01T12:34:56Z INFO  kv::ssh] m\n");
  // An empty message still gets the space after the bracket and the closing newline.
  EXPECT_EQ(format_record(Level::Warn, "t", "", when, false), "[2024-05-01T12:34:56Z WARN  t] \n");
  // With colour, only the brackets and the level are wrapped, each followed by a reset. The
  // timestamp, target and message stay plain.
  EXPECT_EQ(format_record(Level::Error, "t", "x", when, true),
            "\x1b[2m[\x1b[0m2024-05-01T12:34:56Z \x1b[31mERROR\x1b[0m t\x1b[2m]\x1b[0m x\n");
}

TEST(Format, StyleChoosesColour) {
  EXPECT_EQ(parse_style("always"), Style::Always);
  EXPECT_EQ(parse_style("never"), Style::Never);
  EXPECT_EQ(parse_style("auto"), Style::Auto);
  // Matching is case-sensitive, so upper-case text falls back to Auto.
  EXPECT_EQ(parse_style("ALWAYS"), Style::Auto);
  EXPECT_EQ(parse_style(nullptr), Style::Auto);
  EXPECT_TRUE(use_colour(Style::Always, false));
  EXPECT_FALSE(use_colour(Style::Never, true));
  EXPECT_TRUE(use_colour(Style::Auto, true));
  EXPECT_FALSE(use_colour(Style::Auto, false));
}

}  // namespace
}  // namespace kv::log
