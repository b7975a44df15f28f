// Long native work in the abi3 build (binding/threads.h): every interpreter
// it loads on has the lock, which the calling thread keeps.
#pragma once

#include <utility>

#include "binding/signal_check.h"

namespace zavrik::binding {

template <class Work>
auto detached_when_free_threaded(Work&& work) {
  signal_check check;
  return std::forward<Work>(work)(check);
}

}  // namespace zavrik::binding
