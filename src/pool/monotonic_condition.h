// A condition variable whose timed wait counts on the monotonic clock.
//
// std::condition_variable::wait_for reads the real-time clock where the C
// library has no pthread_cond_clockwait (glibc before 2.30, which the
// portable wheels are built for): there a clock set before 1970 makes the
// wait throw, and a clock stepped back makes it sleep on. The pool's timed
// waits (a caller's, between its checks, and a worker's, while it makes
// room for a late check) must not depend on the wall clock, which
// identifiers read and which may be broken while the pool runs.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

namespace zavrik::pool {

class monotonic_condition {
 public:
  monotonic_condition() {
    pthread_condattr_t attributes;
    int error = pthread_condattr_init(&attributes);
    if (error == 0) {
      error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
      if (error == 0) error = pthread_cond_init(&condition_, &attributes);
      pthread_condattr_destroy(&attributes);
    }
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_cond_init");
  }
  ~monotonic_condition() { pthread_cond_destroy(&condition_); }
  monotonic_condition(const monotonic_condition&) = delete;
  monotonic_condition& operator=(const monotonic_condition&) = delete;

  void notify_one() { pthread_cond_signal(&condition_); }
  void notify_all() { pthread_cond_broadcast(&condition_); }

  template <class Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) pthread_cond_wait(&condition_, lock.mutex()->native_handle());
  }

  // Whether ready() holds, waiting for it at most about timeout.
  template <class Ready>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds timeout, Ready ready) {
    constexpr long kNanosecondsPerSecond = 1'000'000'000;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long nanoseconds = deadline.tv_nsec + timeout.count();
    deadline.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    while (!ready()) {
      if (pthread_cond_timedwait(&condition_, lock.mutex()->native_handle(), &deadline) ==
          ETIMEDOUT) {
        return ready();
      }
    }
    return true;
  }

 private:
  pthread_cond_t condition_;
};

}  // namespace zavrik::pool
