/*
 * Converts between clock time points and RFC 3339 text. Writing splits the nanosecond count into
 * whole seconds and a fraction and prints them in the process's local zone. Reading checks fixed
 * character positions, then the optional fraction and the zone, and subtracts the offset to reach
 * UTC.
 */
#include "common/time.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace fodrik {

std::string formatRFC3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -0.5 s gives secs 0 and
  // frac -500000000, which becomes secs -1 and frac 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(buf, n);
  if (frac != 0) {
    char f[16];
    // Padding to nine digits keeps leading zeros: 5000000 ns becomes "005000000", then ".005".
    std::snprintf(f, sizeof f, "%09lld", static_cast<long long>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += "." + fs;
  }
  const long off = local.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    // The sign is printed separately, so hours and minutes come from the magnitude: -19800 gives
    // "-05:30".
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
    out += buf;
  }
  return out;
}

Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  auto bad = [&] { return fail("parsing time " + quote(s) + " as RFC 3339"); };
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    if (pos + len > s.size()) return false;
    auto r = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return r.ec == std::errc{} && r.ptr == s.data() + pos + len;
  };
  int Y, M, D, h, m, sec;
  // Twenty characters are the shortest form, ending in "Z"; checking that first keeps the fixed
  // indexes, and s[19] below, in bounds.
  if (s.size() < 20 || !num(0, 4, Y) || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec))
    return bad();
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates to nanoseconds and keeps
      // nanos from overflowing.
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return bad();
    // Scales a short fraction up: ".25" gives 25, then seven zeros, so 250000000.
    for (int k = digits; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return bad();
  long offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return bad();
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (i + 6 != s.size() || !num(i + 1, 2, oh) || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
  } else {
    return bad();
  }
  using namespace std::chrono;
  const year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return bad();
  // Our clock counts nanoseconds in 64 bits (years 1678 to 2261). Times
  // outside that range keep their order by sticking to its ends, so a zero
  // "0001-01-01" still counts as long past and "9999-..." as far ahead.
  if (Y < 1678) return system_clock::time_point::min();
  if (Y > 2261) return system_clock::time_point::max();
  // Local time minus its offset is UTC: 12:00+02:00 becomes 10:00.
  const auto t = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} - seconds{offset} + nanoseconds{nanos};
  return time_point_cast<system_clock::duration>(t);
}

}  // namespace fodrik
