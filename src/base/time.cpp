// Calendar arithmetic (proleptic Gregorian, days counted from 1970-01-01) and the RFC 3339
// text forms of a Time.
#include "base/time.h"

#include <limits>

#include "base/strings.h"

namespace ks {

namespace {

// Converts between epoch seconds and calendar fields, and builds the text forms on that.
// Formatting goes through civilOf, which shifts the instant by an offset, splits it into day and
// second of day and hands the day to civilFromDays. Parsing runs the other way: ParseRFC3339
// checks the fields first and only then calls daysFromCivil, which does no range checks of its
// own. No state is kept between calls.
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward minus infinity, where / truncates toward zero: -1 / 400 is 0, but this gives -1.
// The era remainders below stay non-negative for dates before year 0 because of it. b must not be
// zero.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of the civil date y-m-d (m 1-12, d 1-31).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before. The leap day
  // is then the last day of its year and the day-of-year formula needs no leap test.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                    // [0, 399]
  // (153 * k + 2) / 5 is the number of days before the k-th month after March: 31 for April (k =
  // 1), 61 for May (k = 2).
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date era is 4 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + doe - 719468;
}

struct Date {
  int64_t year;
  int month, day;
};

// The civil date of day z since 1970-01-01. |z| stays far below the int64 limit because it
// comes from seconds divided by 86400.
Date civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  // The corrections take out leap days before dividing by 365. On the last day of an era, 146096 -
  // 100 + 4 - 1 = 145999 gives year 399; a plain 146096 / 365 would give 400, outside the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Inverse of the month formula in daysFromCivil: day 30 gives 152 / 153 = 0 (March), day 31
  // gives 157 / 153 = 1 (April).
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1 to 12, since it indexes the table unchecked; ParseRFC3339 tests the month before
// calling this.
int daysIn(int month, int64_t year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

CivilTime civilOf(int64_t sec, int32_t offset) {
  int64_t local = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of offset tells
  // which limit to clamp to.
  if (__builtin_add_overflow(sec, static_cast<int64_t>(offset), &local)) {
    local = offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  // Day and second of day without multiplying back, which could overflow at the extremes.
  int64_t days = local / kSecondsPerDay;
  int64_t rest = local % kSecondsPerDay;
  // % takes the sign of the dividend. Second -1 splits into day 0 and rest -1, which becomes day
  // -1 and rest 86399: 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const Date d = civilFromDays(days);
  return CivilTime{d.year,
                   d.month,
                   d.day,
                   static_cast<int>(rest / 3600),
                   static_cast<int>(rest / 60 % 60),
                   static_cast<int>(rest % 60)};
}

// v must be 0 to 99: 100 would put a ':' in the tens place.
void appendTwo(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// YYYY-MM-DD, a year of more than four digits in full and a negative one with a minus sign.
void appendDate(std::string& out, const CivilTime& c) {
  out += ZeroPad(c.year, 4);
  out.push_back('-');
  appendTwo(out, c.month);
  out.push_back('-');
  appendTwo(out, c.day);
}

void appendClock(std::string& out, const CivilTime& c, bool seconds) {
  appendTwo(out, c.hour);
  out.push_back(':');
  appendTwo(out, c.minute);
  if (seconds) {
    out.push_back(':');
    appendTwo(out, c.second);
  }
}

// The text in double quotes for a message: ", \ escaped; control and non-ASCII bytes as \xNN.
std::string quoteForMessage(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
    // the range test and the hex table.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the n digits at s[pos], or -1 when one of them is not a digit.
int digits(std::string_view s, size_t pos, size_t n) {
  // Text that is too short also gives -1, so ParseRFC3339 can read its fields before checking the
  // length. Testing pos first keeps the subtraction from wrapping.
  if (pos > s.size() || n > s.size() - pos) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isDigit(s[pos + i])) return -1;
    v = v * 10 + (s[pos + i] - '0');
  }
  return v;
}

std::unexpected<Error> badTime(std::string_view s, std::string_view why) {
  return Fail(Cat("parsing time ", quoteForMessage(s), " as RFC 3339: ", why));
}

}  // namespace

int64_t NanosBetween(const Time& a, const Time& b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t secs = 0;
  int64_t nanos = 0;
  int64_t total = 0;
  // || stops at the first overflow, so no step works on a wrapped value. An int64 holds about 292
  // years of nanoseconds; from the zero time to 2025 the result is therefore kMax.
  if (__builtin_sub_overflow(b.sec, a.sec, &secs) ||
      __builtin_mul_overflow(secs, int64_t{1000000000}, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<int64_t>(b.nsec) - a.nsec, &total)) {
    return b < a ? kMin : kMax;
  }
  return total;
}

CivilTime Civil(const Time& t) { return civilOf(t.sec, t.offset); }

std::string FormatRFC3339(const Time& t) {
  const CivilTime c = Civil(t);
  std::string out;
  out.reserve(35);
  appendDate(out, c);
  out.push_back('T');
  appendClock(out, c, true);
  if (t.nsec > 0) {
    char frac[10];
    int32_t n = t.nsec;
    // Filling nine places from the right keeps the leading zeros: 5000000 becomes 005000000, and
    // trimming the tail leaves .005.
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  if (t.offset == 0) {
    out.push_back('Z');
  } else {
    // Widened before negating, because the lowest int32 has no positive counterpart. Seconds below
    // a full minute are dropped; 19800 gives 330 minutes, written +05:30.
    const int64_t minutes = (t.offset < 0 ? -static_cast<int64_t>(t.offset) : t.offset) / 60;
    out.push_back(t.offset < 0 ? '-' : '+');
    out += ZeroPad(minutes / 60, 2);
    out.push_back(':');
    appendTwo(out, static_cast<int>(minutes % 60));
  }
  return out;
}

std::string FormatUTCSeconds(const Time& t) {
  const CivilTime c = civilOf(t.sec, 0);
  std::string out;
  out.reserve(20);
  appendDate(out, c);
  out.push_back('T');
  appendClock(out, c, true);
  out.push_back('Z');
  return out;
}

std::string FormatMinute(const Time& t) {
  const CivilTime c = Civil(t);
  std::string out;
  out.reserve(16);
  appendDate(out, c);
  out.push_back(' ');
  appendClock(out, c, false);
  return out;
}

// Layout: YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm).
Result<Time> ParseRFC3339(std::string_view s) {
  const int year = digits(s, 0, 4);
  const int month = digits(s, 5, 2);
  const int day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2);
  const int minute = digits(s, 14, 2);
  const int second = digits(s, 17, 2);
  // The length test must stay first: it guards the indexing after it and the read of s[19] below.
  // Twenty bytes is the shortest form, with no fraction and a Z.
  if (s.size() < 20 || year < 0 || s[4] != '-' || month < 0 || s[7] != '-' || day < 0 ||
      s[10] != 'T' || hour < 0 || s[13] != ':' || minute < 0 || s[16] != ':' || second < 0) {
    return badTime(s, "bad syntax");
  }
  if (month < 1 || month > 12) return badTime(s, "month out of range");
  if (day < 1 || day > daysIn(month, year)) return badTime(s, "day out of range");
  if (hour > 23) return badTime(s, "hour out of range");
  if (minute > 59) return badTime(s, "minute out of range");
  if (second > 59) return badTime(s, "second out of range");

  size_t pos = 19;
  int32_t nsec = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && isDigit(s[pos])) {
      // Digits past the ninth are below a nanosecond: read and dropped.
      if (++n <= 9) nsec = nsec * 10 + (s[pos] - '0');
      ++pos;
    }
    if (n == 0) return badTime(s, "bad fraction");
    // Scales a short fraction to nanoseconds: .5 leaves nsec 5 and n 1, and eight more factors of
    // ten make 500000000.
    for (; n < 9; ++n) nsec *= 10;
  }

  std::string_view zone = s.substr(pos);
  int32_t offset = 0;
  if (zone != "Z") {
    const int zh = digits(zone, 1, 2);
    const int zm = digits(zone, 4, 2);
    // zone is empty when the text ends after the fraction; checking its size first keeps zone[0]
    // from being read then.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zh < 0 || zone[3] != ':' ||
        zm < 0) {
      return badTime(s, "bad time zone");
    }
    if (zh > 23) return badTime(s, "time zone hour out of range");
    if (zm > 59) return badTime(s, "time zone minute out of range");
    offset = (zh * 60 + zm) * 60;
    if (zone[0] == '-') offset = -offset;
  }

  const int64_t days = daysFromCivil(year, month, day);
  const int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The fields are local time, so the offset is subtracted to reach UTC: 03:04:05+08:00 is
  // 19:04:05 on the previous day.
  return Time{local - offset, nsec, offset};
}

}  // namespace ks
