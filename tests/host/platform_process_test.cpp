// The real-time clock of the temporary name.
#include <gtest/gtest.h>

#include "platform/fault.h"
#include "platform/process.h"

namespace {

TEST(PlatformClock, NanosecondsSince1970In100NanosecondUnits) {
  struct Case {
    std::int64_t sec;
    long nsec;
    const char* want;
  };
  // Digits below 100 ns are cut, not rounded: 999999999 becomes 999999900. Times before 1970 give
  // "0", as with -1 s plus 999999999 ns, which is one nanosecond too early.
  const Case cases[] = {
      {0, 0, "0"},
      {0, 99, "0"},
      {0, 100, "100"},
      {-1, 999999999, "0"},
      {-86400, 0, "0"},
      {1, 5, "1000000000"},
      {1, 999999999, "1999999900"},
      {1766000000, 123456789, "1766000000123456700"},
      {20000000000LL, 12345, "20000000000000012300"},  // past 2^64 ns
  };
  for (const Case& c : cases) {
    platform::fault::set_clock(c.sec, c.nsec);
    EXPECT_EQ(platform::realtime_ns_text(), c.want) << c.sec << " " << c.nsec;
  }
  platform::fault::clear();
  const std::string now = platform::realtime_ns_text();
  // Nanoseconds since 1970 have had 19 digits since 2001, so a shorter text means a wrong unit.
  EXPECT_GT(now.size(), 18u);
  EXPECT_EQ(now.substr(now.size() - 2), "00");
}

}  // namespace
