/* Faults of the platform that no test can arrange otherwise: a clock before
 * 1970, a random source that cannot be read, threads that cannot start.
 * Preloaded into a test's interpreter; each fault is off until the test sets
 * its environment setting, so the interpreter starts normally and the fault
 * hits the very call under test. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>

static int fault_on(const char *setting) {
  const char *value = getenv(setting);
  return value != NULL && value[0] != '\0' && value[0] != '0';
}

int clock_gettime(clockid_t clock, struct timespec *now) {
  static int (*real)(clockid_t, struct timespec *);
  if (clock == CLOCK_REALTIME && fault_on("ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH")) {
    now->tv_sec = -2; /* 1.5 s before the epoch */
    now->tv_nsec = 500000000;
    return 0;
  }
  if (real == NULL) real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
  return real(clock, now);
}

ssize_t getrandom(void *buffer, size_t length, unsigned int flags) {
  static ssize_t (*real)(void *, size_t, unsigned int);
  if (fault_on("ZAVRIK_FAULT_GETRANDOM")) {
    errno = EIO;
    return -1;
  }
  if (real == NULL) real = (ssize_t (*)(void *, size_t, unsigned int))dlsym(RTLD_NEXT, "getrandom");
  return real(buffer, length, flags);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) {
  static int (*real)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  if (fault_on("ZAVRIK_FAULT_THREADS")) return EAGAIN;
  if (real == NULL) {
    real = (int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *))dlsym(
        RTLD_NEXT, "pthread_create");
  }
  return real(thread, attributes, start, argument);
}
