// Keccak-f[1600], the permutation under SHA3-512.
#pragma once

#include "idgen/sizes.h"

namespace zavrik::idgen {

// Applies the 24 rounds to the state, lanes indexed x + 5 * y.
void keccak_f1600(keccak_lanes& state);

}  // namespace zavrik::idgen
