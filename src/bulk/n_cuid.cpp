#include "bulk/n_cuid.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "pool/global_pool.h"
#include "support/panic.h"

namespace zavrik::bulk {

cuid_block n_cuid_call::run(pool::wait_check check) const {
  // The largest allocation is bounded by the largest signed size; beyond
  // that nothing is tried, not even building the pool.
  constexpr auto kLargestAllocation =
      static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (count_ > kLargestAllocation / cuid_block::bytes_per_entry_at_most(len_))
    support::panic("capacity overflow");

  cuid_block block(count_, len_);
  pool::thread_pool& workers = pool::global_pool();
  if (uses_pool_) {
    // Shared with the workers: a call that is called off may return before
    // a worker that has not run since has stopped writing into it.
    auto shared = std::make_shared<cuid_block>(std::move(block));
    workers.run(
        0, count_,
        [](void* context, std::uint64_t first, std::uint64_t last) {
          static_cast<cuid_block*>(context)->make(first, last);
        },
        shared, check);
    block = std::move(*shared);
  } else {
    // The caller's own counter and fingerprint, as with_cuid would use.
    block.make(0, count_);
  }
  block.settle();
  return block;
}

}  // namespace zavrik::bulk
