/*
 * Checks how settings are parsed from text and read from ZYM_ environment variables, where
 * unusable text counts as no setting.
 */
#include "agent/base/setup_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zym {
namespace {

TEST(SetupConfig, ParsesOnlyWholeDecimalNumbers) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"2", true, 2},         {"0", true, 0},         {"-1", true, -1}, {"+7", true, 7},
      {nullptr, false, 0},    {"", false, 0},         {"2x", false, 0}, {"x", false, 0},
      {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    // The result is compared only after a successful parse; 99999999999 fails because it exceeds
    // 32 bits.
    int32_t v = 12345;
    EXPECT_EQ(SetupConfig::ParseValue(c.text, &v), c.ok) << (c.text ? c.text : "(null)");
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(SetupConfig, ReadsItsSettingsFromTheEnvironment) {
  setenv("ZYM_STACK_DETAIL", "2", 1);
  setenv("ZYM_MT", "junk", 1);
  SetupConfig config;
  EXPECT_EQ(config.Get("stack_detail"), 2);
  // Junk and an unset name both give -1, which "-1" also parses to.
  EXPECT_EQ(config.Get("MT"), -1);
  EXPECT_EQ(config.Get("other"), -1);
}

}  // namespace
}  // namespace zym
