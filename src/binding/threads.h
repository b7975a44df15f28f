// Native work that touches no Python object, and the interpreter.
//
// With the interpreter lock (every abi3 build, and an abi3t module on a
// build with the lock) the calling thread keeps the lock for the whole call,
// as callers are promised. A second thread's call can only start while a
// first one lets the lock go inside a signal handler it runs, and the pool
// has the second make its identifiers on its own thread once that handler
// has run past a check interval (pool/pool.h), so neither waits for the
// other. On a free-threaded interpreter there is no lock to keep, but an
// attached thread still holds up the collector's stop-the-world pauses,
// every other thread's with them; so long native work runs detached, and
// the thread attaches again before it returns or its failure goes on.
//
// Either way a thread that waits on long native work runs the signal
// handlers that are due now and then (signal_check), so that a Ctrl-C ends
// the wait; a detached thread attaches for that.
//
// Each ABI's folder has its free_threading.h, with
//
//   template <class Work> auto detached_when_free_threaded(Work&& work);
//
// which runs work(check), detached from the interpreter when calls run with
// no lock, check being the signal_check for the thread as it then is; the
// build puts the folder of the ABI it is for on the include path.
#pragma once

#include "binding/signal_check.h"
#include "free_threading.h"  // the ABI's own
