// Many identifiers at once, on the process-wide worker pool.
#pragma once

#include <cstdint>

#include "bulk/cuid_block.h"
#include "pool/pool.h"

namespace zavrik {

// count identifiers of length len, entry k made for index k. None for 0;
// one on the calling thread for 1; two or more on the pool's workers while
// the calling thread waits, running check now and then (pool/pool.h). A
// failure on any index fails the whole call (after every other chunk has
// finished), and so does an exception of the check: nothing is returned,
// and the block is freed once no worker writes into it any more.
cuid_block n_cuid(std::uint64_t count, std::uint16_t len, pool::wait_check check = {});

// Whether n_cuid(count, ...) runs on the pool's workers.
constexpr bool n_cuid_uses_pool(std::uint64_t count) { return count > 1; }

}  // namespace zavrik
