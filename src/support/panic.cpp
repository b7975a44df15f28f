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

namespace zavrik::support {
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

// Set while the thread holds its reports back (holding_reports).
thread_local bool holding = false;

constexpr int kBacktraceFrames = 64;

}  // namespace

// The text of a report, and the frames of its backtrace when one is wanted:
// both taken on the failing thread, where the failure starts.
struct held_report {
  std::string text;
  bool with_backtrace = false;
  std::array<void*, kBacktraceFrames> frames{};
  int depth = 0;
};

namespace {

held_report compose_report(const std::string& message, const std::source_location& where) {
  held_report report;
  report.text = "thread '" + current_thread_name() + "' panicked at " + where.file_name() + ":" +
                std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                message + "\n";
  report.with_backtrace = backtrace_wanted();
  if (!report.with_backtrace) {
    report.text += "note: run with `" + std::string(kBacktraceSetting) +
                   "=1` environment variable to display a backtrace\n";
    return report;
  }
  report.text += "stack backtrace:\n";
#ifdef ZAVRIK_HAS_BACKTRACE
  report.depth = backtrace(report.frames.data(), kBacktraceFrames);
#endif
  return report;
}

void write_report(const held_report& report) noexcept {
  // One write per line keeps reports readable should two threads write at
  // the same moment.
  std::fputs(report.text.c_str(), stderr);
  std::fflush(stderr);
  if (!report.with_backtrace) return;
#ifdef ZAVRIK_HAS_BACKTRACE
  backtrace_symbols_fd(report.frames.data(), report.depth, STDERR_FILENO);
#else
  std::fputs("  (not available with this C library)\n", stderr);
#endif
}

}  // namespace

void panic(const std::string& message, std::source_location where) {
  if (holding) {
    throw panic_error(message, std::make_shared<const held_report>(compose_report(message, where)));
  }
  write_report(compose_report(message, where));
  throw panic_error(message);
}

void report_failure(const std::string& message, std::source_location where) {
  write_report(compose_report(message, where));
}

holding_reports::holding_reports() : was_holding_(holding) { holding = true; }

holding_reports::~holding_reports() { holding = was_holding_; }

void write_held_report(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const panic_error& error) {
    if (error.report() != nullptr) write_report(*error.report());
  } catch (...) {
  }
}

void set_thread_name(std::string_view name) { thread_name.assign(name); }

}  // namespace zavrik::support
