// Runs a test body on every processor path this machine has.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypto/dispatch.h"

namespace zavrik::crypto {

// Forces each path in turn, with its name in any failure, then goes back to
// the path that was in use. Prints which paths ran and which were skipped
// because this processor lacks them (an AVX-512 path on a machine without
// it is built and guarded, but cannot run here); a path the processor has is
// never skipped: one that cannot be forced fails the test. Returns how many
// paths ran.
template <class Body>
std::size_t on_every_cpu_path(Body&& body) {
  const cpu_path before = current_cpu_path();
  std::size_t ran = 0;
  std::string ran_names;
  std::string skipped_names;
  for (const cpu_path path : all_cpu_paths()) {
    const std::string name(cpu_path_name(path));
    if (!cpu_path_supported(path)) {
      skipped_names += " " + name;
      continue;
    }
    if (!force_cpu_path(path)) {
      ADD_FAILURE() << "cpu path " << name << " is supported but could not be forced";
      continue;
    }
    SCOPED_TRACE("cpu path " + name);
    body(path);
    ran_names += " " + name;
    ++ran;
  }
  force_cpu_path(before);
  std::printf("[ cpu paths] ran:%s; skipped, the processor lacks them:%s\n", ran_names.c_str(),
              skipped_names.empty() ? " none" : skipped_names.c_str());
  return ran;
}

}  // namespace zavrik::crypto
