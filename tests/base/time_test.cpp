// Times: calendar arithmetic over the whole four-digit range, RFC 3339 texts in both
// directions, and refusal of malformed or impossible date-times.
#include "base/time.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace ks {
namespace {

// Checks conversion between Time values and text, in both directions, and the calendar arithmetic
// underneath. A Time holds seconds counted from 1970, nanoseconds and a zone offset in seconds;
// the offset shifts what is displayed but not which instant is meant. Fixed tables cover
// formatting and refused input, one walk over all months compares Civil with an independent
// month-length rule, and the rest probes the limits of int64_t, where results must saturate or at
// least stay printable.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Time, FormatTable) {
  struct Case {
    Time t;
    const char* want;
  };
  // The offset is added before the fields are split out: 1709270999 is 05:29:59 on 1 March in UTC,
  // and five and a half hours earlier it is still 29 February. Fractions lose their trailing
  // zeros, so 500000000 prints as .5 and a zero fraction prints nothing.
  const Case cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {Time{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {Time{-1, 0, 0}, "1969-12-31T23:59:59Z"},
      {Time{1735758245, 500000000, 8 * 3600}, "2025-01-02T03:04:05.5+08:00"},
      {Time{1735758245, 123456789, 0}, "2025-01-01T19:04:05.123456789Z"},
      {Time{1735758245, 1000, 0}, "2025-01-01T19:04:05.000001Z"},
      {Time{1709270999, 0, -(5 * 3600 + 30 * 60)}, "2024-02-29T23:59:59-05:30"},
      {Time{253402300799, 999999999, 0}, "9999-12-31T23:59:59.999999999Z"},
      {Time{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
      {Time{4107542400, 0, 0}, "2100-03-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.want);
  }
  // The zero Time is the start of year 1, not 1970, so a default value cannot be mistaken for the
  // epoch.
  EXPECT_TRUE(Time{}.IsZero());
  EXPECT_FALSE((Time{0, 0, 0}.IsZero()));
}

TEST(Time, OtherForms) {
  const Time t{1735758245, 500000000, 8 * 3600};  // 2025-01-02T03:04:05.5+08:00
  // FormatUTCSeconds moves to UTC and drops the fraction; FormatMinute and Civil stay in the
  // Time's own offset, hence the day 2 here and 1 after UTC().
  EXPECT_EQ(FormatUTCSeconds(t), "2025-01-01T19:04:05Z");
  EXPECT_EQ(FormatMinute(t), "2025-01-02 03:04");
  EXPECT_EQ(FormatMinute(t.UTC()), "2025-01-01 19:04");
  const CivilTime c = Civil(t);
  EXPECT_EQ(c.year, 2025);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 2);
  EXPECT_EQ(c.hour, 3);
  EXPECT_EQ(c.minute, 4);
  EXPECT_EQ(c.second, 5);
  EXPECT_EQ(Civil(t.UTC()).day, 1);
}

TEST(Time, ParseRoundTrips) {
  // Only texts in the formatter's own form can come back unchanged: no trailing zeros in the
  // fraction, and Z for a zero offset.
  const char* texts[] = {
      "2025-01-02T03:04:05Z",
      "2025-01-02T03:04:05.5+08:00",
      "2024-02-29T23:59:59.123456789-05:30",
      "2000-02-29T12:00:00+23:59",
      "0001-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999Z",
      "1969-12-31T23:59:59.000000001Z",
      "1600-02-29T00:00:00-00:01",
  };
  for (const char* text : texts) {
    Result<Time> t = ParseRFC3339(text);
    // ASSERT leaves the test on failure, before *t would read a value that is not there.
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().Text();
    EXPECT_EQ(FormatRFC3339(*t), text);
  }
}

TEST(Time, ParseKeepsInstantAndOffset) {
  Result<Time> t = ParseRFC3339("2025-01-02T03:04:05.5+08:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->sec, 1735758245);
  EXPECT_EQ(t->nsec, 500000000);
  EXPECT_EQ(t->offset, 8 * 3600);
  Result<Time> same = ParseRFC3339("2025-01-01T19:04:05.500Z");
  ASSERT_TRUE(same.has_value());
  // Equality compares instants and ignores the offset: 03:04:05.5 at +08:00 is 19:04:05.5 UTC on
  // the day before.
  EXPECT_EQ(*t, *same);
  EXPECT_EQ(FormatRFC3339(*same), "2025-01-01T19:04:05.5Z");

  Result<Time> zero = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->IsZero());

  for (const char* utc : {"2025-01-02T03:04:05+00:00", "2025-01-02T03:04:05-00:00"}) {
    Result<Time> u = ParseRFC3339(utc);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(FormatRFC3339(*u), "2025-01-02T03:04:05Z");
  }
}

TEST(Time, FractionPastNanosecondsIsDropped) {
  Result<Time> t = ParseRFC3339("2025-01-01T00:00:00.1234567899Z");
  ASSERT_TRUE(t.has_value());
  // Digits after the ninth are cut, not rounded; rounding would give 123456790.
  EXPECT_EQ(t->nsec, 123456789);
  EXPECT_EQ(FormatRFC3339(*t), "2025-01-01T00:00:00.123456789Z");
}

TEST(Time, ParseRefusesBadText) {
  struct Case {
    std::string in;
    const char* why;
  };
  // The reason depends on how far parsing gets. A missing zone is bad syntax, while leftover or
  // wrong characters after the seconds, a comma included, are a bad time zone. 1900 is no leap
  // year, being divisible by 100 but not by 400, and second 60 is refused.
  const Case cases[] = {
      {"2025-02-30T00:00:00Z", "day out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2025-04-31T00:00:00Z", "day out of range"},
      {"2025-01-00T00:00:00Z", "day out of range"},
      {"2025-13-01T00:00:00Z", "month out of range"},
      {"2025-00-01T00:00:00Z", "month out of range"},
      {"2025-01-01T24:00:00Z", "hour out of range"},
      {"2025-01-01T23:60:00Z", "minute out of range"},
      {"2025-01-01T23:59:60Z", "second out of range"},
      {"2025-01-01T00:00:00", "bad syntax"},
      {"2025-01-01t00:00:00Z", "bad syntax"},
      {"2025-01-01 00:00:00Z", "bad syntax"},
      {"2025-1-01T00:00:00Z", "bad syntax"},
      {"+2025-01-01T00:00:00Z", "bad syntax"},
      {"2025-01-01T0:00:00Z", "bad syntax"},
      {"garbage", "bad syntax"},
      {"", "bad syntax"},
      {"2025-01-01T00:00:00z", "bad time zone"},
      {"2025-01-01T00:00:00+0800", "bad time zone"},
      {"2025-01-01T00:00:00+08:00 ", "bad time zone"},
      {"2025-01-01T00:00:00+8:00", "bad time zone"},
      {"2025-01-01T00:00:00Z ", "bad time zone"},
      {"2025-01-01T00:00:00UTC", "bad time zone"},
      {"2025-01-01T00:00:00+24:00", "time zone hour out of range"},
      {"2025-01-01T00:00:00+08:60", "time zone minute out of range"},
      {"2025-01-01T00:00:00.Z", "bad fraction"},
      {"2025-01-01T00:00:00,5Z", "bad time zone"},
  };
  for (const Case& c : cases) {
    Result<Time> t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    // Plain concatenation is enough because no input in the table holds a character that the
    // message would escape.
    EXPECT_EQ(t.error().Text(), "parsing time \"" + c.in + "\" as RFC 3339: " + c.why);
  }
  Result<Time> odd = ParseRFC3339("\"\x01\xc3\xa9\\");
  ASSERT_FALSE(odd.has_value());
  // The message writes the two bytes of é as \x escapes even though they are valid UTF-8, unlike
  // text::Quote, which keeps printable letters.
  EXPECT_EQ(odd.error().Text(), R"(parsing time "\"\x01\xc3\xa9\\" as RFC 3339: bad syntax)");
}

// Walks every month of years 1 to 9999: its first day follows the previous month's last,
// both ends of the month read back right, and (once a year) the text parses to the same instant.
TEST(Time, CalendarIsContinuous) {
  // Months count from 1. This states the leap rule separately from the code under test, so the two
  // check each other.
  auto daysIn = [](int64_t y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return m == 2 && leap ? 29 : kDays[m - 1];
  };
  // Divides exactly, -62135596800 / 86400 = -719162. That matters because integer division rounds
  // towards zero and would shift a negative day with a remainder.
  int64_t day = Time{}.sec / 86400;  // days since 1970 of 0001-01-01
  for (int64_t year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const int len = daysIn(year, month);
      const CivilTime first = Civil(Time{day * 86400, 0, 0});
      // One second before the next month begins, which must still read as 23:59:59 on the last
      // day.
      const CivilTime last = Civil(Time{(day + len) * 86400 - 1, 0, 0});
      ASSERT_EQ(first.year, year);
      ASSERT_EQ(first.month, month);
      ASSERT_EQ(first.day, 1);
      ASSERT_EQ(first.hour, 0);
      ASSERT_EQ(last.year, year);
      ASSERT_EQ(last.month, month);
      ASSERT_EQ(last.day, len);
      ASSERT_EQ(last.hour, 23);
      ASSERT_EQ(last.minute, 59);
      ASSERT_EQ(last.second, 59);
      // Picks one month a year, moving on by one each year: year 1 tests February, 2025 tests
      // October.
      if (month == year % 12 + 1) {
        // The last day of the month at 01:01:01, so hour, minute and second are all non-zero.
        const Time t{(day + len - 1) * 86400 + 3661, 0, 0};
        Result<Time> back = ParseRFC3339(FormatRFC3339(t));
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(back->sec, t.sec);
      }
      day += len;
    }
  }
  // Reached only if the lengths add up over all years: one second after 9999-12-31T23:59:59.
  EXPECT_EQ(day * 86400, 253402300800);  // 10000-01-01
}

TEST(Time, ExtremesDoNotOverflow) {
  // Adding the largest offset to the largest second does not fit in int64_t, so formatting must
  // cope without signed overflow. The text only has to be non-empty.
  const Time extremes[] = {
      {kMax, 999999999, std::numeric_limits<int32_t>::max()},
      {kMin, 0, std::numeric_limits<int32_t>::min()},
      {kMin, 0, 0},
      {-62135596801, 0, 0},  // the second before year 1
  };
  for (const Time& t : extremes) {
    EXPECT_FALSE(FormatRFC3339(t).empty());
    EXPECT_FALSE(FormatUTCSeconds(t).empty());
    EXPECT_FALSE(FormatMinute(t).empty());
  }
  EXPECT_EQ(FormatRFC3339(Time{-62135596801, 0, 0}), "0000-12-31T23:59:59Z");
  // This lies 731 days before year 1: 366 for year 0, a leap year, and 365 for year -1.
  EXPECT_EQ(FormatRFC3339(Time{-62198755200, 0, 0}), "-0001-01-01T00:00:00Z");
}

TEST(Time, NanosBetween) {
  // Offsets play no part: 2 seconds less 400 ns is 1999999600 although the second value carries
  // 3600.
  EXPECT_EQ(NanosBetween(Time{10, 500, 0}, Time{12, 100, 3600}), 1999999600);
  EXPECT_EQ(NanosBetween(Time{12, 100, 0}, Time{10, 500, 0}), -1999999600);
  // A gap too wide for int64_t nanoseconds is clamped to the nearer limit instead of wrapping.
  EXPECT_EQ(NanosBetween(Time{}, Time{kMax, 0, 0}), kMax);
  EXPECT_EQ(NanosBetween(Time{kMax, 0, 0}, Time{kMin, 0, 0}), kMin);
}

}  // namespace
}  // namespace ks
