// Many identifiers at once, on the process-wide worker pool.
#pragma once

#include <cstdint>

#include "bulk/cuid_block.h"
#include "pool/pool.h"

namespace zavrik::bulk {

// count identifiers of length len, entry k made for index k. None for 0;
// one on the calling thread for 1; two or more on the pool's workers while
// the calling thread waits, running check now and then (pool/pool.h). A
// failure on any index fails the whole call (after every other chunk has
// finished), and so does an exception of the check: nothing is returned,
// and the block is freed once no worker writes into it any more.
//
// Whether the call goes to the pool is decided once, when the call is set
// up, so that a caller who must prepare the wait (let go of a lock, say)
// asks the same answer that the call then follows.
class n_cuid_call {
 public:
  n_cuid_call(std::uint64_t count, std::uint16_t len)
      : count_(count), len_(len), uses_pool_(count > 1) {}

  bool uses_pool() const { return uses_pool_; }
  cuid_block run(pool::wait_check check = {}) const;

 private:
  std::uint64_t count_;
  std::uint16_t len_;
  bool uses_pool_;
};

inline cuid_block n_cuid(std::uint64_t count, std::uint16_t len, pool::wait_check check = {}) {
  return n_cuid_call(count, len).run(check);
}

}  // namespace zavrik::bulk
