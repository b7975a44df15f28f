// How a failure crosses between native code and Python, in both directions.
//
// Out: every entry from the interpreter into native code runs its body
// through call_boundary, so that no C++ exception ever unwinds into CPython.
//
//   a new object      -> returned
//   a python_error    -> NULL returned (the error is set already)
//   an internal failure (panic_error, or any other C++ exception)
//                     -> a new panic exception carrying its message
//   a thread ending   -> let through untouched (support/thread_exit.h)
//
// Back in: a panic exception that Python code raises into native code (a
// callable that native code called, say) is no ordinary error. When it is
// fetched, resume_if_panic_exception turns it back into the panic_error it
// was, which travels on to the next boundary out.
//
// Each way out, the boundary first drops the references that the unwinding
// left for it (binding/ref.h), after its handlers, where the Python code that
// they run may end the thread.
//
// The panic exception is one class per process, made on first need and
// kept. It derives from BaseException itself, so `except Exception` does not
// catch it.
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "support/panic.h"
#include "support/thread_exit.h"

namespace zavrik::binding {

inline constexpr const char* kPanicExceptionName = "zavrik.PanicException";

// Sets a new panic exception carrying message as the current exception.
// If even that fails, the process is aborted: there is no way left to tell
// the caller.
void raise_panic_exception(const std::string& message);

// What a class's initialisation does with its result when a concurrent one
// stored its class first: drops the class, or clears the error of an
// initialisation that failed.
void drop_lost_class(PyObject* lost);

// Ends the process when a failure meets another one at the call boundary.
[[noreturn]] void abort_at_boundary() noexcept;

// When error is a panic exception: writes a notice and its traceback to
// standard error and throws panic_error with its message, with no second
// report, since the failure was reported where it started. Any other error
// is left as it is.
void resume_if_panic_exception(fetched_error& error);

// Not noexcept, for the one unwinding that must go through (a thread ended
// inside Python code that the body runs, support/thread_exit.h): it leaves
// the thread and no exception is set, since the thread never returns. The
// panic exception is made after the handlers, not inside one: making it
// allocates, and an allocation can run the collector and Python code with
// it, where the thread may be ended too.
template <class Body>
PyObject* call_boundary(Body&& body) {
  PyObject* result = nullptr;
  std::optional<std::string> panic_message;
  try {
    try {
      result = body().release();
    } catch (const python_error&) {
      // Set in the interpreter, as the caller is to find it.
    } catch (const support::panic_error& failure) {
      panic_message = failure.what();
    } catch (const std::bad_alloc&) {
      // Allocations that can fail for want of memory are checked where they
      // happen; this is the net under the rest, which has had no report yet.
      support::report_failure("memory allocation failed");
      panic_message = "memory allocation failed";
    } catch (const std::exception& failure) {
      support::report_failure(failure.what());
      panic_message = failure.what();
    } catch (...) {
      if (support::caught_thread_exit()) throw;
      support::report_failure("unknown native failure");
      panic_message = "unknown native failure";
    }
  } catch (...) {
    if (support::caught_thread_exit()) throw;
    // A second failure while the first was being turned into an exception
    // (most likely no memory left for its message): nothing can tell the
    // caller any more.
    abort_at_boundary();
  }
  drop_deferred_references();
  if (panic_message) {
    try {
      raise_panic_exception(*panic_message);
    } catch (...) {
      if (support::caught_thread_exit()) throw;
      abort_at_boundary();
    }
  }
  return result;
}

}  // namespace zavrik::binding
