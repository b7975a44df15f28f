// Runs a test body on every processor path this machine has.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "idgen/dispatch.h"

namespace zavrik::idgen {

// Forces each path in turn, with its name in any failure, then goes back to
// the path that was in use. Returns how many paths ran.
template <class Body>
std::size_t on_every_cpu_path(Body&& body) {
  const cpu_path before = current_cpu_path();
  std::size_t ran = 0;
  for (const cpu_path path : all_cpu_paths()) {
    if (!force_cpu_path(path)) continue;
    SCOPED_TRACE("cpu path " + std::string(cpu_path_name(path)));
    body(path);
    ++ran;
  }
  force_cpu_path(before);
  return ran;
}

}  // namespace zavrik::idgen
