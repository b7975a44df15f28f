// Unsigned integers wider than 64 bits.
#pragma once

namespace zavrik::idgen {

using uint128 = unsigned __int128;

}  // namespace zavrik::idgen
