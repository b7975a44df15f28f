/* Faults of the platform that no test can arrange otherwise: a clock before
 * 1970 or a day ahead, a random source that cannot be read or is forbidden, an unreadable
 * /dev/urandom, threads that cannot start, a kernel that refuses
 * MADV_WIPEONFORK. Preloaded into a test's interpreter; each fault is off
 * until the test sets its environment setting, so the interpreter starts
 * normally and the fault hits the very call under test (the wipe-on-fork
 * refusal is asked for once, when the module loads, so that one is set when
 * the interpreter starts). */
#define _GNU_SOURCE
/* The wrappers are defined here; the fortified inline ones must not be. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int fault_on(const char* setting) {
  const char* value = getenv(setting);
  return value != NULL && value[0] != '\0' && value[0] != '0';
}

/* ZAVRIK_FAULT_CLOCK_DAY_AHEAD: the wall clock reads a day ahead of the
 * kernel's, as after a step that the kernel's timers never saw; a timed wait
 * that counts its deadline on that clock sleeps a day. */
int clock_gettime(clockid_t clock, struct timespec* now) {
  static int (*real)(clockid_t, struct timespec*);
  if (clock == CLOCK_REALTIME && fault_on("ZAVRIK_FAULT_CLOCK_BEFORE_EPOCH")) {
    now->tv_sec = -2; /* 1.5 s before the epoch */
    now->tv_nsec = 500000000;
    return 0;
  }
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int result = real(clock, now);
  if (result == 0 && clock == CLOCK_REALTIME && fault_on("ZAVRIK_FAULT_CLOCK_DAY_AHEAD")) {
    now->tv_sec += 24 * 60 * 60;
  }
  return result;
}

/* ZAVRIK_FAULT_GETRANDOM=EPERM answers as a seccomp filter that forbids the
 * call does; any other value gives EIO, a source that is there and broken. */
static int getrandom_fault(void) {
  if (!fault_on("ZAVRIK_FAULT_GETRANDOM")) return 0;
  return strcmp(getenv("ZAVRIK_FAULT_GETRANDOM"), "EPERM") == 0 ? EPERM : EIO;
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  static ssize_t (*real)(void*, size_t, unsigned int);
  const int fault = getrandom_fault();
  if (fault != 0) {
    errno = fault;
    return -1;
  }
  if (real == NULL) real = (ssize_t (*)(void*, size_t, unsigned int))dlsym(RTLD_NEXT, "getrandom");
  return real(buffer, length, flags);
}

/* getrandom by its number, as code does where the C library lacks the
 * wrapper: the same fault. */
long syscall(long number, ...) {
  static long (*real)(long, ...);
  va_list list;
  long a[6];
  va_start(list, number);
  for (int i = 0; i < 6; ++i) a[i] = va_arg(list, long);
  va_end(list);
  if (number == SYS_getrandom) {
    const int fault = getrandom_fault();
    if (fault != 0) {
      errno = fault;
      return -1;
    }
  }
  if (real == NULL) real = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* ZAVRIK_FAULT_URANDOM: /dev/urandom cannot be opened, as in a sandbox that
 * lets no device through. Every way to open a file by name is covered. */
static int urandom_refused(const char* path) {
  if (path == NULL || strcmp(path, "/dev/urandom") != 0 || !fault_on("ZAVRIK_FAULT_URANDOM")) {
    return 0;
  }
  errno = EACCES;
  return 1;
}

static mode_t mode_argument(int flags, va_list list) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(list, mode_t) : 0;
}

#define OPEN_WRAPPER(name)                                                            \
  int name(const char* path, int flags, ...) {                                        \
    static int (*real)(const char*, int, ...);                                        \
    va_list list;                                                                     \
    va_start(list, flags);                                                            \
    const mode_t mode = mode_argument(flags, list);                                   \
    va_end(list);                                                                     \
    if (urandom_refused(path)) return -1;                                             \
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode);                                                   \
  }
#define OPENAT_WRAPPER(name)                                                               \
  int name(int directory, const char* path, int flags, ...) {                              \
    static int (*real)(int, const char*, int, ...);                                        \
    va_list list;                                                                          \
    va_start(list, flags);                                                                 \
    const mode_t mode = mode_argument(flags, list);                                        \
    va_end(list);                                                                          \
    if (urandom_refused(path)) return -1;                                                  \
    if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(directory, path, flags, mode);                                             \
  }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)

/* ZAVRIK_FAULT_NO_WIPEONFORK: the kernel refuses the advice, as kernels
 * before 4.14 do. */
int madvise(void* address, size_t length, int advice) {
  static int (*real)(void*, size_t, int);
#ifdef MADV_WIPEONFORK
  if (advice == MADV_WIPEONFORK && fault_on("ZAVRIK_FAULT_NO_WIPEONFORK")) {
    errno = EINVAL;
    return -1;
  }
#endif
  if (real == NULL) real = (int (*)(void*, size_t, int))dlsym(RTLD_NEXT, "madvise");
  return real(address, length, advice);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (fault_on("ZAVRIK_FAULT_THREADS")) return EAGAIN;
  if (real == NULL) {
    real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(
        RTLD_NEXT, "pthread_create");
  }
  return real(thread, attributes, start, argument);
}
