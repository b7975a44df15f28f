/* A host program that stands for an arm64 CPython run under qemu-user, so
 * that the Python tests can start fresh interpreters (sys.executable) without
 * the kernel knowing how to run arm64 programs (no binfmt_misc here).
 *
 * It runs QEMU -L ROOT -0 SELF ROOT/usr/bin/python3 ARGS...: the interpreter
 * is told that its name is this program, so sys.executable names this program
 * again and every child is emulated too. It is linked statically, so a shim
 * that a test preloads for the arm64 interpreter (LD_PRELOAD) never reaches
 * a host loader on the way. The paths come in at compile time:
 *   -DQEMU=... -DROOT=... -DSELF=... */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char** args = calloc((size_t)argc + 6, sizeof *args);
  if (args == NULL) return 127;
  int n = 0;
  args[n++] = QEMU;
  args[n++] = "-L";
  args[n++] = ROOT;
  args[n++] = "-0";
  args[n++] = SELF;
  args[n++] = ROOT "/usr/bin/python3";
  for (int i = 1; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;
  execv(QEMU, args);
  perror(QEMU);
  return 127;
}
