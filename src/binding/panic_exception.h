// The panic exception: how an internal failure looks from Python.
//
// One class per process, made on first need and kept. It derives from
// BaseException itself, so `except Exception` does not catch it.
#pragma once

#include <string>

#include "binding/python.h"

namespace zavrik::binding {

inline constexpr const char* kPanicExceptionName = "zavrik.PanicException";

// The class, or nullptr while no panic has been raised yet.
PyObject* panic_exception_type_if_made();

// Sets a new panic exception carrying message as the current exception.
// If even that fails, the process is aborted: there is no way left to tell
// the caller.
void raise_panic_exception(const std::string& message) noexcept;

// Ends the process when a failure meets another one at the call boundary.
[[noreturn]] void abort_at_boundary() noexcept;

}  // namespace zavrik::binding
