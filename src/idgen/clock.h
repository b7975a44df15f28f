// The real-time clock, as the timestamp text of an identifier.
#pragma once

#include <cstdint>

#include "base36/uint128.h"

namespace zavrik::idgen {

// What clock_gettime(CLOCK_REALTIME) reported: a reading before 1970 has
// negative seconds (nanoseconds stay in [0, 1e9)).
struct clock_reading {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};

clock_reading read_realtime_clock();

// Whole milliseconds since the Unix epoch, the sub-millisecond part dropped.
// Fails (panic) for a reading before the epoch, saying how far before.
base36::uint128 milliseconds_since_epoch(const clock_reading& reading);

inline constexpr const char* kClockBeforeEpoch =
    "Failed to calculate system timestamp! Current system time may be set to before the Unix "
    "epoch, or time may otherwise be broken. Cannot continue";

}  // namespace zavrik::idgen
