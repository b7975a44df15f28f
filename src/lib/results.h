// The module's two result classes; lib/results.cpp shows them in Python.
#pragma once

#include <string_view>

#include "binding/ref.h"
#include "bulk/cuid_block.h"

namespace zavrik::generators {

// A new SingleResult holding a copy of the text.
binding::ref make_single_result(std::string_view text);

// A new MultipleResult that owns the identifiers.
binding::ref make_multiple_result(bulk::cuid_block identifiers);

}  // namespace zavrik::generators
