// The call boundary: every entry from the interpreter into native code runs
// its body through call_boundary, so that no C++ exception ever unwinds into
// CPython.
//
//   a new object      -> returned
//   a python_error    -> set as the current exception, NULL returned
//   an internal failure (panic_error, or any other C++ exception)
//                     -> a new panic exception carrying its message
#pragma once

#include <exception>
#include <new>

#include "binding/error.h"
#include "binding/panic_exception.h"
#include "binding/ref.h"
#include "support/panic.h"

namespace zavrik::binding {

template <class Body>
PyObject* call_boundary(Body&& body) noexcept {
  try {
    try {
      return body().release();
    } catch (python_error& error) {
      error.restore();
    } catch (const panic_error& failure) {
      raise_panic_exception(failure.what());
    } catch (const std::bad_alloc&) {
      // Allocations that can fail for want of memory are checked where they
      // happen; this is the net under the rest, which has had no report yet.
      report_failure("memory allocation failed");
      raise_panic_exception("memory allocation failed");
    } catch (const std::exception& failure) {
      report_failure(failure.what());
      raise_panic_exception(failure.what());
    } catch (...) {
      report_failure("unknown native failure");
      raise_panic_exception("unknown native failure");
    }
  } catch (...) {
    // A second failure while the first was being turned into an exception
    // (most likely no memory left for its message): nothing can tell the
    // caller any more.
    abort_at_boundary();
  }
  return nullptr;
}

}  // namespace zavrik::binding
