// Starts of threads that fail on demand, for the pool tests.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

// The forked-child tests start threads in a child of a threaded process, which
// ThreadSanitizer refuses unless told otherwise. The child does nothing that
// the parent's threads could have left half done.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif

// A thread that cannot be started, on demand: once thread_starts_before_refusal
// starts have gone through, the next one fails with EAGAIN, as when the
// process is out of threads; -1 lets every start through. It also counts the
// threads whose start routine is running. Exported, so that it stands in for
// the C library's pthread_create wherever it is called.
namespace {
inline std::atomic<int> thread_starts_before_refusal{-1};
inline std::atomic<int> thread_start_attempts{0};
inline std::atomic<int> threads_running{0};

struct counted_start {
  void* (*start)(void*);
  void* argument;
};

void* run_counted(void* raw) {
  const counted_start start = *static_cast<counted_start*>(raw);
  delete static_cast<counted_start*>(raw);
  ++threads_running;
  void* result = start.start(start.argument);
  --threads_running;
  return result;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  ++thread_start_attempts;
  int left = thread_starts_before_refusal.load();
  while (left >= 0) {
    if (thread_starts_before_refusal.compare_exchange_weak(left, left - 1)) {
      if (left == 0) return EAGAIN;
      break;
    }
  }
  auto* counted = new counted_start{start, argument};
  const int error = real(thread, attributes, run_counted, counted);
  if (error != 0) delete counted;
  return error;
}
