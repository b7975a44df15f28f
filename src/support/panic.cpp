#include "support/panic.h"

// glibc's backtrace(); musl has none, and there a report says so instead.
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define ZAVRIK_HAS_BACKTRACE 1
#endif

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zavrik {
namespace {

// Owned by the thread; empty until set_thread_name. It lives as long as the
// thread, which is as long as a report from it can be written.
thread_local std::string thread_name;

std::string current_thread_name() {
  if (!thread_name.empty()) return thread_name;
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  return "<unnamed>";
}

bool backtrace_wanted() {
  const char* value = std::getenv(kBacktraceSetting);
  return value != nullptr && std::strcmp(value, "0") != 0;
}

void write_report(const std::string& message, const std::source_location& where) {
  // One write per line keeps reports from different workers readable when
  // they fail at the same moment.
  std::string report = "thread '" + current_thread_name() + "' panicked at " + where.file_name() +
                       ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                       ":\n" + message + "\n";
  if (!backtrace_wanted()) {
    report += "note: run with `" + std::string(kBacktraceSetting) +
              "=1` environment variable to display a backtrace\n";
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    return;
  }
  report += "stack backtrace:\n";
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
#ifdef ZAVRIK_HAS_BACKTRACE
  std::array<void*, 64> frames{};
  const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
  backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
#else
  std::fputs("  (not available with this C library)\n", stderr);
#endif
}

}  // namespace

void panic(const std::string& message, std::source_location where) {
  write_report(message, where);
  throw panic_error(message);
}

void report_failure(const std::string& message, std::source_location where) {
  write_report(message, where);
}

void set_thread_name(std::string_view name) { thread_name.assign(name); }

}  // namespace zavrik
