// A forced unwind through a `catch (...) { ...; throw; }`, with Zig's C++
// runtime: linked into every glibc target of tools/zig-toolchain.cmake,
// which wraps __cxa_begin_catch, __cxa_end_catch and __cxa_rethrow with
// these (`ld --wrap`).
//
// glibc's pthread_exit ends a thread by a forced unwind: an exception of no
// C++ type, which the unwinder takes up the stack with a stop function of
// its own, running every frame's cleanups. A catch (...) enters for it, and
// must rethrow it. libstdc++ rethrows a foreign exception with
// _Unwind_Resume_or_Rethrow, which goes on with the forced unwind where it
// stood. libc++abi raises it anew with _Unwind_RaiseException, which searches
// the stack for a handler as for a new exception: finding none above the
// last catch (...), it returns, and the runtime terminates the process
// ("terminating due to uncaught foreign exception"). So a rethrow of a caught
// foreign exception goes to _Unwind_Resume_or_Rethrow here, as libstdc++
// does it, and every other rethrow to libc++abi's own.
#include <stdint.h>
#include <string.h>

struct _Unwind_Exception;

// The C++ ABI's per-thread exception state (Itanium C++ ABI, 2.2.2).
struct cxa_eh_globals {
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

struct cxa_eh_globals* __cxa_get_globals(void);
void* __real___cxa_begin_catch(void* exception);
void __real___cxa_end_catch(void);
_Noreturn void __real___cxa_rethrow(void);
int _Unwind_Resume_or_Rethrow(struct _Unwind_Exception* exception);
_Noreturn void _ZSt9terminatev(void);  // std::terminate()

// libc++abi's exceptions: the vendor and language of the exception class
// ("CLNGC++"), whatever its last byte.
static const uint64_t native_class = 0x434C4E47432B2B00u;

// The foreign exception this thread's handler holds, and the entry that
// libc++abi made for it on the stack of caught exceptions (at most one: it
// terminates on a foreign exception caught inside another handler).
static __thread void* foreign_exception;
static __thread void* foreign_entry;

void* __wrap___cxa_begin_catch(void* exception) {
  void* caught = __real___cxa_begin_catch(exception);
  uint64_t exception_class;
  memcpy(&exception_class, exception, sizeof exception_class);
  if ((exception_class & ~(uint64_t)0xFF) != native_class) {
    foreign_exception = exception;
    foreign_entry = __cxa_get_globals()->caught_exceptions;
  }
  return caught;
}

void __wrap___cxa_end_catch(void) {
  if (foreign_entry != 0 && __cxa_get_globals()->caught_exceptions == foreign_entry) {
    foreign_exception = 0;
    foreign_entry = 0;
  }
  __real___cxa_end_catch();
}

_Noreturn void __wrap___cxa_rethrow(void) {
  struct cxa_eh_globals* globals = __cxa_get_globals();
  if (foreign_entry != 0 && globals->caught_exceptions == foreign_entry) {
    void* exception = foreign_exception;
    foreign_exception = 0;
    foreign_entry = 0;
    // As libc++abi's own rethrow of a foreign exception: off the stack, so
    // that the handler's __cxa_end_catch leaves it alone.
    globals->caught_exceptions = 0;
    _Unwind_Resume_or_Rethrow((struct _Unwind_Exception*)exception);
    _ZSt9terminatev();  // it returns only when nothing above takes it
  }
  __real___cxa_rethrow();
}
