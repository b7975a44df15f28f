#include "free_threading.h"

#include <atomic>
#include <optional>
#include <string>

#include "binding/text.h"

namespace zavrik::binding {
namespace {

std::atomic<bool> free_threaded_build{false};

}  // namespace

void note_interpreter_build() {
  // A free-threaded build says so in its ABI flags ("t"). Whether it runs
  // with its lock turned on (for a module that needs one) does not matter:
  // that lock is there for such modules, and native work that touches no
  // Python object may go on without it, as it may anywhere. Flags that
  // cannot be read count as a build with the lock, which is always kept.
  PyObject* flags = PySys_GetObject("abiflags");  // borrowed
  const std::optional<std::string> text = flags != nullptr ? utf8_of(flags) : std::nullopt;
  if (!text) PyErr_Clear();
  free_threaded_build.store(text && text->find('t') != std::string::npos,
                            std::memory_order_relaxed);
}

bool free_threaded_now() { return free_threaded_build.load(std::memory_order_relaxed); }

}  // namespace zavrik::binding
