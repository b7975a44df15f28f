#include "idgen/clock.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "support/panic.h"

namespace zavrik::idgen {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

// "1.250000000s": how far before the epoch a reading is.
std::string describe_distance_before_epoch(const clock_reading& reading) {
  const __int128 total =
      -(static_cast<__int128>(reading.seconds) * kNanosPerSecond + reading.nanoseconds);
  const auto seconds = static_cast<unsigned long long>(total / kNanosPerSecond);
  const auto nanos = static_cast<unsigned long long>(total % kNanosPerSecond);
  char text[64];
  std::snprintf(text, sizeof text, "the system clock is %llu.%09llus before the Unix epoch",
                seconds, nanos);
  return text;
}

}  // namespace

clock_reading read_realtime_clock() {
  timespec now{};
  // CLOCK_REALTIME cannot fail on Linux; a failure would leave the reading at
  // the epoch itself, which is at least not before it.
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
}

base36::uint128 milliseconds_since_epoch(const clock_reading& reading) {
  if (reading.seconds < 0) {
    support::panic(std::string(kClockBeforeEpoch) + ": " + describe_distance_before_epoch(reading));
  }
  return static_cast<base36::uint128>(reading.seconds) * 1000 +
         static_cast<base36::uint128>(reading.nanoseconds / kNanosPerMilli);
}

}  // namespace zavrik::idgen
