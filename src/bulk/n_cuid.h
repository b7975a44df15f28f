// Many identifiers at once, on the process-wide worker pool.
#pragma once

#include <cstdint>

#include "bulk/cuid_block.h"

namespace zavrik {

// count identifiers of length len, entry k made for index k. None for 0;
// one on the calling thread for 1; two or more on the pool's workers while
// the calling thread sleeps. A failure on any index fails the whole call
// (after every other stretch has finished) and nothing is returned.
cuid_block n_cuid(std::uint64_t count, std::uint16_t len);

// Whether n_cuid(count, ...) runs on the pool's workers.
constexpr bool n_cuid_uses_pool(std::uint64_t count) { return count > 1; }

}  // namespace zavrik
