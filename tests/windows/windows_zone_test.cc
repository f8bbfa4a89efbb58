// Which TZ texts name a fixed offset that the Windows layer honours.
#include "platform/os/windows_zone.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltrano::os {
namespace {

TEST(WindowsZoneTest, FixedOffsetsAreReadAndEverythingElseIsLeftToTheSystem) {
  struct Case {
    const char* tz;
    std::optional<int> east;
  };
  const Case cases[] = {
      {"UTC0", 0},
      {"GMT+0", 0},
      {"XST-2", 7200},  // hours west: -2 is two hours ahead
      {"EST5", -5 * 3600},
      {"NST+3:30", -(3 * 3600 + 1800)},
      {"ABC-1:02:03", 3723},
      {"<+0530>-5:30", 5 * 3600 + 1800},
      {"<UTC>0", 0},
      {"IDLW+12", -12 * 3600},
      {"LINT-14", 14 * 3600},
      {"CET-1CEST", std::nullopt},  // daylight-saving rules
      {"CET-1CEST,M3.5.0,M10.5.0/3", std::nullopt},
      {"UTC", std::nullopt},  // no offset
      {"U0", std::nullopt},   // name too short
      {"UTC25", std::nullopt},
      {"UTC1:60", std::nullopt},
      {"UTC1:", std::nullopt},
      {"<>0", std::nullopt},
      {"<UTC0", std::nullopt},
      {":Europe/Madrid", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_zone_offset(c.tz), c.east) << c.tz;
}

}  // namespace
}  // namespace veltrano::os
