#include "bulk/n_cuid.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "pool/global_pool.h"
#include "support/panic.h"

namespace zavrik {

cuid_block n_cuid(std::uint64_t count, std::uint16_t len, pool::wait_check check) {
  // The largest allocation is bounded by the largest signed size; beyond
  // that nothing is tried, not even building the pool.
  constexpr auto kLargestAllocation =
      static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (count > kLargestAllocation / cuid_block::bytes_per_entry_at_most(len))
    panic("capacity overflow");

  cuid_block block(count, len);
  pool::thread_pool& workers = pool::global_pool();
  if (count == 1) {
    // The caller's own counter and fingerprint, as with_cuid would use.
    block.make(0, 1);
  } else if (n_cuid_uses_pool(count)) {
    // Shared with the workers: a call that is called off may return before
    // a worker that has not run since has stopped writing into it.
    auto shared = std::make_shared<cuid_block>(std::move(block));
    workers.run(
        0, count,
        [](void* context, std::uint64_t first, std::uint64_t last) {
          static_cast<cuid_block*>(context)->make(first, last);
        },
        shared, check);
    block = std::move(*shared);
  }
  block.settle();
  return block;
}

}  // namespace zavrik
