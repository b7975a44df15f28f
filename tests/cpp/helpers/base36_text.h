// Base-36 text as a string, for tests to compare, made as identifiers make it.
#pragma once

#include <string>

#include "base36/base36.h"

namespace zavrik::base36 {

inline std::string base36_text(uint128 value) {
  char text[kMaxUint128Digits];
  return std::string(text, to_base_36(value, text));
}

}  // namespace zavrik::base36
