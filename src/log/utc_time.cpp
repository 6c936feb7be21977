#include "log/utc_time.hpp"

#include <fmt/format.h>

namespace keelgard::log {

namespace {

// Writes `value` as exactly `width` decimal digits ending just before `end`.
char* put_digits(char* end, unsigned long value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

}  // namespace

// Hand-rolled: every log line pays for this, and a general formatter costs
// several times more than filling fixed-width digits.
void append_rfc3339_utc(std::string& out, WallClock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  char text[] = "0000-00-00T00:00:00.000000Z";
  put_digits(text + 4, static_cast<unsigned long>(static_cast<int>(date.year())), 4);
  put_digits(text + 7, static_cast<unsigned>(date.month()), 2);
  put_digits(text + 10, static_cast<unsigned>(date.day()), 2);
  put_digits(text + 13, static_cast<unsigned long>(clock.hours().count()), 2);
  put_digits(text + 16, static_cast<unsigned long>(clock.minutes().count()), 2);
  put_digits(text + 19, static_cast<unsigned long>(clock.seconds().count()), 2);
  put_digits(text + 26, static_cast<unsigned long>(clock.subseconds().count()), 6);
  out.append(text, sizeof text - 1);
}

std::chrono::sys_days utc_day(WallClock::time_point time) { return std::chrono::floor<std::chrono::days>(time); }

std::string iso_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

}  // namespace keelgard::log
