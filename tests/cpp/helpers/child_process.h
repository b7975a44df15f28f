// A body run in a child process, for the tests of what a child finds.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zavrik {

// Runs body in a child and returns its exit code: 0 for success, the body's
// own code for a check that failed, 100 for an exception, 101 for a child
// that hung (it is killed after a minute), 128 + the signal for one killed
// by a signal, -1 for a child that could not be made. A raw child is made by
// the clone system call itself, so no fork handler runs in it, as with
// runtimes and sandboxes that fork that way.
inline int in_child(const std::function<int()>& body, bool raw = false) {
  using namespace std::chrono_literals;
  const pid_t child = raw ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)) : fork();
  if (child == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  if (child < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return 101;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zavrik
