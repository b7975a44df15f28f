// The calls of this layer into the interpreter that can run Python code, or
// take the lock back, each through python_code (binding/ending_thread.h), so
// that a thread the interpreter ends inside one drops nothing on its way
// out. Each answers as the CPython call it names does: a new reference, or
// NULL with the error set. Those that only make or read built-in objects run
// no Python code and are called directly.
#pragma once

#include "binding/ending_thread.h"
#include "binding/python.h"

namespace zavrik::binding {

// str(object), repr(object), getattr(object, name), operator.index(object)
inline PyObject* str_of(PyObject* object) {
  return python_code([object] { return PyObject_Str(object); });
}
inline PyObject* repr_of(PyObject* object) {
  return python_code([object] { return PyObject_Repr(object); });
}
inline PyObject* attribute_of(PyObject* object, const char* name) {
  return python_code([object, name] { return PyObject_GetAttrString(object, name); });
}
inline PyObject* index_of(PyObject* object) {
  return python_code([object] { return PyNumber_Index(object); });
}
// f(argument), with no tuple where f takes its argument by vectorcall.
inline PyObject* call_with(PyObject* f, PyObject* argument) {
  return python_code([f, argument] { return PyObject_CallFunctionObjArgs(f, argument, nullptr); });
}

// The pending error to sys.stderr (a Python object) and, for the second,
// through sys.unraisablehook.
inline void print_pending_error() {
  python_code([] { PyErr_PrintEx(0); });
}
inline void write_unraisable(PyObject* context) {
  python_code([context] { PyErr_WriteUnraisable(context); });
}
// Drops the pending error: what it holds (its traceback's frames, their
// locals) may have a __del__.
inline void clear_error() {
  python_code([] { PyErr_Clear(); });
}
// An exception's class may run its own code to make its instance.
inline void normalize_exception(PyObject** type, PyObject** value, PyObject** traceback) {
  python_code([=] { PyErr_NormalizeException(type, value, traceback); });
}

// The thread attached again, where an interpreter that shuts down may end it.
inline void attach(PyThreadState* state) {
  python_code([state] { PyEval_RestoreThread(state); });
}

}  // namespace zavrik::binding
