#include "base36/uint512.h"

namespace zavrik::base36 {

// Divides the lowest `count` limbs in place and returns the remainder. The
// top limb needs only a 64-bit division, which for a constant divisor the
// compiler does by multiplication.
std::uint64_t divide_in_place(std::uint64_t* limbs, std::size_t count, std::uint64_t divisor) {
  if (count == 0) return 0;
  std::uint64_t remainder = limbs[count - 1] % divisor;
  limbs[count - 1] /= divisor;
  for (std::size_t limb = count - 1; limb-- > 0;)
    limbs[limb] = divide_wide(remainder, limbs[limb], divisor, remainder);
  return remainder;
}

}  // namespace zavrik::base36
