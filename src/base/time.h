// A wall-clock instant with the UTC offset it was read or made with, and its RFC 3339 forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ks {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z; the default is the zero time 0001-01-01T00:00:00Z.
  int64_t sec = kZeroUnix;
  int32_t nsec = 0;    // 0 to 999,999,999
  int32_t offset = 0;  // seconds east of UTC, used only for formatting

  static constexpr int64_t kZeroUnix = -62135596800;

  bool IsZero() const { return sec == kZeroUnix && nsec == 0; }
  // Same instant, shown in UTC.
  Time UTC() const { return Time{sec, nsec, 0}; }
  friend bool operator<(const Time& a, const Time& b) {
    return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
  }
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec == b.sec && a.nsec == b.nsec;
  }
};

// Nanoseconds from a to b (b - a), saturating at the int64 limits.
int64_t NanosBetween(const Time& a, const Time& b);

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};

// The calendar fields of t in its own offset.
CivilTime Civil(const Time& t);

// RFC 3339 with as many fraction digits as needed (none when zero, at most nine), and the
// offset ("Z" for zero): 2025-01-02T03:04:05.5+08:00. The zero time gives 0001-01-01T00:00:00Z.
std::string FormatRFC3339(const Time& t);

// YYYY-MM-DDTHH:MM:SSZ of the instant in UTC, whole seconds.
std::string FormatUTCSeconds(const Time& t);

// YYYY-MM-DD HH:MM in t's own offset.
std::string FormatMinute(const Time& t);

// Reads RFC 3339 (a fraction of one to nine digits, "Z" or ±hh:mm with hh < 24 and mm < 60);
// the offset is kept. Anything else fails with a message that quotes the text.
Result<Time> ParseRFC3339(std::string_view s);

// t as a point on the system clock (what the one-time-password code is computed at).
inline std::chrono::system_clock::time_point ToTimePoint(const Time& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.sec) + std::chrono::nanoseconds(t.nsec)));
}

}  // namespace ks
