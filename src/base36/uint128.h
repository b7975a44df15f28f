// The compiler's 128-bit unsigned integer, for timestamps, counters and the
// two-limb quotients of base 36.
#pragma once

namespace zavrik::base36 {

using uint128 = unsigned __int128;

}  // namespace zavrik::base36
