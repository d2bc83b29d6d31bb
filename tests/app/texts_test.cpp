// Texts the window derives from numbers: times, sizes, output names.
#include <gtest/gtest.h>

#include "app/model/output_naming.h"
#include "app/model/rounding.h"
#include "app/model/size_text.h"
#include "app/model/time_text.h"

namespace plumtree::app {
namespace {

// The minutes form lets minutes go past 59 (3725 s gives 62:05) and the hours form lets hours go
// past 99 (360000 s gives 100:00:00).
TEST(TimeText, MinutesAndHours) {
  struct Case {
    std::int64_t seconds;
    const char* ms;
    const char* hms;
  } cases[] = {
      {0, "00:00", "00:00:00"},         {65, "01:05", "00:01:05"},     {3725, "62:05", "01:02:05"},
      {6000, "100:00", "01:40:00"},     {359999, "5999:59", "99:59:59"}, {360000, "6000:00", "100:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrametoS(c.seconds), c.ms) << c.seconds;
    EXPECT_EQ(FrametoS1(c.seconds), c.hms) << c.seconds;
  }
}

// Up to 1048576 bytes the text is whole kilobytes rounded half to even (512 gives 0.5, then 0);
// above that it is megabytes with trailing zeros dropped, as in 2MB, 1.5MB and 1.05MB.
TEST(SizeText, KilobytesUpToOneMebibyteThenDecimalMegabytes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0KB"},           {512, "0KB"},  // 0.5 rounds to even
      {1536, "2KB"},        {1048576, "1024KB"}, {1048577, "1MB"},  // 1024 / 1.024 = 1000
      {5000000, "4.769MB"}, {2097152, "2MB"},   {4091904, "3.902MB"}, {536870912, "512MB"},
      {1572864, "1.5MB"},   {1100800, "1.05MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

// Halves round to the even neighbour, so -0.5 gives 0; roundTwoThenWhole first rounds to two
// decimals, taking 11.499 to 11.50 and then 12, and 10.499 to 10.50 and then 10.
TEST(Rounding, HalvesGoToEven) {
  EXPECT_EQ(roundToInt(0.5), 0);
  EXPECT_EQ(roundToInt(1.5), 2);
  EXPECT_EQ(roundToInt(2.5), 2);
  EXPECT_EQ(roundToInt(22.5), 22);
  EXPECT_EQ(roundToInt(-0.5), 0);
  EXPECT_EQ(roundToInt(2.4999), 2);
  // Two decimals first: 11.499 becomes 11.5, then 12.
  EXPECT_EQ(roundToInt(11.499), 11);
  EXPECT_EQ(roundTwoThenWhole(11.499), 12);
  EXPECT_EQ(roundTwoThenWhole(10.499), 10);
}

// The base is M plus the stored number kept at least five digits wide, and the next text is that
// number plus one, padded the same way, so 99999 moves on to 100000.
TEST(OutputNaming, CounterTakesItsDigitsAndCountsOn) {
  struct Case {
    const char* stored;
    const char* base;
    const char* next;
  } cases[] = {
      {"00000", "M00000", "00001"},
      {"00041", "M00041", "00042"},
      {"99998", "M99998", "99999"},
      // Past five digits the names grow instead of reusing M10000.
      {"99999", "M99999", "100000"},
      {"100000", "M100000", "100001"},
      {"00007xyz", "M00007", "00008"},
      // A short number alone, as people type it, is its five-digit form.
      {"1", "M00001", "00002"},
      {"0004", "M00004", "00005"},
  };
  for (const Case& c : cases) {
    auto n = TakeName(c.stored);
    ASSERT_TRUE(n) << c.stored;
    EXPECT_EQ(n->base, c.base);
    EXPECT_EQ(n->nextText, c.next);
  }
  // Empty text, letters, a leading space and the mixed forms shown are all refused.
  for (const char* bad : {"", "abcde", " 00001", "1234x5", "12 "}) EXPECT_FALSE(TakeName(bad)) << bad;
}

// Folder and base are joined by exactly one slash; part 0 adds nothing, and other parts are
// appended at least two digits wide, so 1 becomes 01 and 100 stays 100.
TEST(OutputNaming, PartPaths) {
  EXPECT_EQ(PartPath("/out", "M00000", 0, ".qvf"), "/out/M00000.qvf");
  EXPECT_EQ(PartPath("/out/", "M00000", 0, ".qaf"), "/out/M00000.qaf");
  EXPECT_EQ(PartPath("/", "M00000", 1, ".qvf"), "/M0000001.qvf");
  EXPECT_EQ(PartPath("/out", "M00041", 12, ".qaf"), "/out/M0004112.qaf");
  EXPECT_EQ(PartPath("/out", "M00041", 100, ".qvf"), "/out/M00041100.qvf");
}

}  // namespace
}  // namespace plumtree::app
