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
// report.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavrik {

class panic_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the report for this thread and throws panic_error(message).
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// Writes the report alone, for failures that end the process instead.
void report_failure(const std::string& message,
                    std::source_location where = std::source_location::current());

// Names the calling thread in failure reports. Threads that were never named
// are reported as "main" (the process's first thread) or "<unnamed>".
void set_thread_name(std::string_view name);

// The environment setting that makes a report carry a backtrace.
inline constexpr const char* kBacktraceSetting = "ZAVRIK_BACKTRACE";

}  // namespace zavrik
