// Native records as Python objects of heap types.
//
// A type is made from its PyType_Spec the first time an object of it is
// needed and kept for the life of the process. An instance is the object
// header followed by the record; the record is built in place when the
// object is allocated and destroyed in place when it is freed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "support/object_arena.h"

namespace zavrik::binding {

class lazy_type {
 public:
  lazy_type(const char* class_name, PyType_Spec* definition)
      : class_name_(class_name), definition_(definition) {}

  // Makes the type on first use. A failure prints a RuntimeError naming the
  // class (with the cause) and is an internal failure; the next call tries
  // again.
  PyTypeObject* get();
  const char* class_name() const { return class_name_; }
  // The type's allocation slot, read once when the type was made.
  allocfunc allocate() const { return allocate_; }

 private:
  const char* class_name_;
  PyType_Spec* definition_;
  PyObject* type_ = nullptr;  // one reference, kept for the process
  allocfunc allocate_ = nullptr;
};

template <class Record>
struct instance {
  PyObject header;
  Record record;
};

template <class Record>
Record& record_of(PyObject* object) {
  return reinterpret_cast<instance<Record>*>(object)->record;
}

// The new-slot of types that Python code may not construct.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Raises the receiver-check TypeError unless object is of the class (or a
// subtype). CPython's descriptors already refuse other receivers on every
// ordinary path; this guards the rest.
void check_receiver(PyObject* object, lazy_type& expected);

// The allocation slot: the header is set up and the record is left for
// make_instance to build, so nothing is zeroed that is written right after.
// An instance may carry bytes after its record (the slot's second argument
// says how many), so that a short text costs one small allocation: one
// exact-size slot of the object arena, which keeps its memory warm for the
// next million objects (support/object_arena.h). The instances of these
// classes are far below the arena's largest object; a larger one is refused
// as memory that cannot be had.
template <class Record>
PyObject* allocate_instance(PyTypeObject* type, Py_ssize_t trailing_bytes) {
  const std::size_t bytes = sizeof(instance<Record>) + static_cast<std::size_t>(trailing_bytes);
  void* memory = bytes <= kArenaLargestObject ? arena_allocate(bytes) : nullptr;
  if (memory == nullptr) return PyErr_NoMemory();
  return PyObject_Init(static_cast<PyObject*>(memory), type);
}

// Where the bytes after an instance's record start.
template <class Record>
char* trailing_bytes_of(PyObject* object) {
  return reinterpret_cast<char*>(object) + sizeof(instance<Record>);
}

// A new object of the type whose record is built in place from args, with a
// copy of trailing after it. An object the interpreter cannot allocate is
// an internal failure; args are left to their owner.
template <class Record, class... Args>
ref make_instance_with_bytes(lazy_type& type, std::string_view trailing, Args&&... args) {
  PyTypeObject* type_object = type.get();
  ref object = expect(type.allocate()(type_object, static_cast<Py_ssize_t>(trailing.size())));
  new (&record_of<Record>(object.get())) Record{std::forward<Args>(args)...};
  trailing.copy(trailing_bytes_of<Record>(object.get()), trailing.size());
  return object;
}

template <class Record, class... Args>
ref make_instance(lazy_type& type, Args&&... args) {
  return make_instance_with_bytes<Record>(type, {}, std::forward<Args>(args)...);
}

// The dealloc-slot: destroys the record, gives the memory back to the arena
// (which the free slot names too) and drops the reference the instance held
// to its type.
template <class Record>
void destroy_instance(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  record_of<Record>(object).~Record();
  arena_free(object);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// A class whose instances each hold one Record, as the module's result
// classes are: Python code cannot construct or subclass it, it takes no part
// in cyclic GC, and its instances have no __dict__ and no weak references.
// It has one read-only attribute and up to kMaxMethods methods with the
// classic calling convention. Defined once, at namespace scope: the PyType_Spec inside
// points into the object itself.
template <class Record>
class record_class {
 public:
  static constexpr std::size_t kMaxMethods = 3;

  template <std::size_t N>
  record_class(const char* qualified_name, const char* class_name, PyGetSetDef attribute,
               const PyMethodDef (&methods)[N])
      : attributes_{attribute, {}},
        methods_{},
        slots_{{Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
               {Py_tp_alloc, reinterpret_cast<void*>(allocate_instance<Record>)},
               {Py_tp_free, reinterpret_cast<void*>(arena_free)},
               {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Record>)},
               {Py_tp_getset, attributes_},
               {Py_tp_methods, methods_},
               {0, nullptr}},
        spec_{qualified_name, sizeof(instance<Record>), 0, Py_TPFLAGS_DEFAULT, slots_},
        type_(class_name, &spec_) {
    // The table ends at the first empty entry, so one is always left.
    static_assert(N <= kMaxMethods, "more methods than the table has room for");
    std::copy(methods, methods + N, methods_);
  }
  record_class(const record_class&) = delete;
  record_class& operator=(const record_class&) = delete;

  lazy_type& type() { return type_; }

 private:
  PyGetSetDef attributes_[2];
  PyMethodDef methods_[kMaxMethods + 1];
  PyType_Slot slots_[7];
  PyType_Spec spec_;
  lazy_type type_;
};

// A C++ function as the PyCFunction of a method table, which CPython calls
// with the arguments its flags say.
template <class Function>
PyCFunction as_method(Function* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace zavrik::binding
