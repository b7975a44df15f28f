// Internal failures.
//
// A failure that no caller can cause (a clock before 1970, a random source
// that cannot be read, an interpreter that cannot allocate) abandons the whole
// operation. It travels as a C++ exception up to the nearest Python call
// boundary, which raises it as the module's panic exception; on a pool worker
// it is first carried back to the thread that started the bulk call.
//
// A report goes to standard error once, on the thread where the failure
// starts, before anything else happens. A failure that is resumed (one that
// came back from Python code, see binding/boundary.h) writes no second
// report. One call that fails on several pool workers at once is still one
// failure, with one report: a worker holds its report back (holding_reports)
// and the pool writes only that of the failure it carries to the caller.
#pragma once

#include <exception>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavrik::support {

// A report composed on the failing thread and not written yet.
struct held_report;

class panic_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  panic_error(const std::string& message, std::shared_ptr<const held_report> report)
      : std::runtime_error(message), held_(std::move(report)) {}

  // The report panic() held back for this failure; nullptr when it was
  // written at once, or for a failure that has none.
  const held_report* report() const { return held_.get(); }

 private:
  std::shared_ptr<const held_report> held_;
};

// Writes the report for this thread and throws panic_error(message); while
// the thread holds its reports back, only composes it, and the panic_error
// carries it.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// While one lives on a thread, panic() there writes nothing: whoever catches
// the failure writes its report (write_held_report) or drops it. Nests.
class holding_reports {
 public:
  holding_reports();
  ~holding_reports();
  holding_reports(const holding_reports&) = delete;
  holding_reports& operator=(const holding_reports&) = delete;

 private:
  bool was_holding_;
};

// Writes the report that failure carries, if it is a panic_error holding
// one; anything else has nothing held, and writes nothing.
void write_held_report(const std::exception_ptr& failure) noexcept;

// Writes the report alone, for failures that end the process instead.
void report_failure(const std::string& message,
                    std::source_location where = std::source_location::current());

// Names the calling thread in failure reports. Threads that were never named
// are reported as "main" (the process's first thread) or "<unnamed>".
void set_thread_name(std::string_view name);

// The environment setting that makes a report carry a backtrace.
inline constexpr const char* kBacktraceSetting = "ZAVRIK_BACKTRACE";

}  // namespace zavrik::support
