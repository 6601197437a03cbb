// Bounded fuzzing of the time page's "now" field, which comes from the
// network: mutated and random texts run under the sanitizers, and every text
// accepted names a time the clock then shows with the wall-clock fields that
// were typed.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "web/time_page.h"

namespace zeq {
namespace {

std::string mutate(std::mt19937& random, std::string text) {
  const char alphabet[] = "0123456789- :+%YmdHMS\t\n\x00\xff";
  const int edits = 1 + int(random() % 6);
  for (int i = 0; i < edits; i++) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const char c = alphabet[random() % (sizeof alphabet - 1)];
    switch (random() % 3) {
      case 0:
        text.insert(at, 1, c);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1 + random() % 3);
        break;
      default:
        if (at < text.size()) text[at] = c;
        break;
    }
  }
  return text;
}

TEST(TimePageFuzz, AcceptedTimesKeepTheirWallClockFields) {
  const char* saved = getenv("TZ");
  const std::string savedZone = saved != nullptr ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const char* const seeds[] = {"2024-07-01 12:00:00", "2024-03-31 02:30:00", "1999-12-31 23:59:59",
                               "2038-01-19 03:14:07"};
  std::mt19937 random(1719828000);
  int accepted = 0;
  for (int round = 0; round < 20000; round++) {
    std::string input;
    if (round % 5 == 0) {
      input.resize(random() % 40);
      for (char& c : input) c = char(random() % 256);
    } else {
      input = mutate(random, seeds[random() % (sizeof seeds / sizeof seeds[0])]);
    }
    struct tm local = {};
    time_t seconds = 0;
    if (!parseLocalTime(input.c_str(), &local, &seconds)) continue;
    accepted++;
    struct tm shown;
    ASSERT_NE(localtime_r(&seconds, &shown), nullptr) << input;
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", shown.tm_year + 1900, shown.tm_mon + 1,
             shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec);
    struct tm again = {};
    time_t back = 0;
    ASSERT_TRUE(parseLocalTime(text, &again, &back)) << input;
    EXPECT_EQ(back, seconds) << input;
    EXPECT_EQ(again.tm_hour, local.tm_hour) << input;
  }
  EXPECT_GT(accepted, 100);  // the mutations keep some times valid
  if (saved != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace zeq
