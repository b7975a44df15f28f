// Native records as Python objects of heap types.
//
// A type is made from its PyType_Spec the first time an object of it is
// needed and kept for the life of the process. An instance is the object
// header followed by the record; the record is built in place when the
// object is allocated and destroyed in place when it is freed.
//
// Where the record and the instance's trailing bytes lie, and whose memory
// holds them, differs between the two ABIs: each one's layout is in its own
// folder, abi3/instance_layout.h or abi3t/instance_layout.h, and the build
// puts the one it is for on the include path (binding/CMakeLists.txt).
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "instance_layout.h"  // the ABI's own
#include "support/panic.h"
#include "support/publish_once.h"

namespace zavrik::binding {

class lazy_type {
 public:
  lazy_type(const char* class_name, PyType_Spec* definition, std::size_t trailing_room = 0)
      : class_name_(class_name), definition_(definition), trailing_room_(trailing_room) {}

  // Creates the type on first use. A failure prints a RuntimeError naming
  // the class (with the cause) and is an internal failure; the next call
  // tries again. Concurrent initialisations (threads with no lock between
  // them, or an initialisation that re-enters through the collector) may
  // each create a type; the first one stored is kept, and every object is of
  // that one (support/publish_once.h).
  PyTypeObject* get() {
    PyObject* type = type_.get();
    return reinterpret_cast<PyTypeObject*>(type != nullptr ? type : make());
  }
  const char* class_name() const { return class_name_; }
  // How many bytes an instance may carry after its record.
  std::size_t trailing_room() const { return trailing_room_; }
  // The type's allocation slot, read once when the type was made.
  allocfunc allocate() const { return allocate_.get(); }

 private:
  PyObject* make();

  const char* class_name_;
  PyType_Spec* definition_;
  std::size_t trailing_room_;
  support::publish_once<PyObject> type_;  // one reference, kept for the process
  allocation_slot allocate_;
};

// The new-slot of types that Python code may not construct.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// What the allocation slot answers any other caller: the new-slot's
// TypeError, and NULL.
PyObject* refuse_allocation();

// Raises the receiver-check TypeError unless object is of the class (or a
// subtype). CPython's descriptors already refuse other receivers on every
// ordinary path; this guards the rest.
void check_receiver(PyObject* object, lazy_type& expected);

// An object of a record class that the C API made past its allocation slot
// (PyType_GenericAlloc, which zeroes the memory) has no record. Each Record
// tells by `bool made() const`, which is false for all-zero bytes: such an
// object is refused on use with the new-slot's TypeError, and freed where
// its memory came from.
[[noreturn]] void refuse_unmade_receiver();

// The allocation slot, which allocates only for make_instance, as the ABI's
// layout does. instance_being_made (the layout has it) is the type of the
// object that make_instance is allocating at this moment, set just before
// it calls the slot and taken by the slot. It is the only way to an object
// of a record class: Python code can reach the slot without the new-slot (a
// class whose __new__ is set to object.__new__), and an object made that
// way would have no record.
template <class Record>
PyObject* allocate_instance(PyTypeObject* type, Py_ssize_t trailing_bytes) {
  if (std::exchange(instance_being_made, nullptr) != type) return refuse_allocation();
  return allocate_instance_memory<Record>(type, trailing_bytes);
}

// A new object of the type whose record is built in place from args, with a
// copy of trailing after it. An object the interpreter cannot allocate is
// an internal failure; args are left to their owner.
template <class Record, class... Args>
ref make_instance_with_bytes(lazy_type& type, std::string_view trailing, Args&&... args) {
  PyTypeObject* type_object = type.get();
  // Where the room is fixed by the class, more would overrun the object.
  if (kTrailingRoomIsFixed && trailing.size() > type.trailing_room())
    support::panic("trailing bytes exceed the room of their class");
  // Set after get(), which can run Python code the first time; nothing runs
  // between here and the slot.
  instance_being_made = type_object;
  ref object = expect(type.allocate()(type_object, static_cast<Py_ssize_t>(trailing.size())));
  new (&record_of<Record>(object.get())) Record{std::forward<Args>(args)...};
  trailing.copy(trailing_bytes_of<Record>(object.get()), trailing.size());
  return object;
}

template <class Record, class... Args>
ref make_instance(lazy_type& type, Args&&... args) {
  return make_instance_with_bytes<Record>(type, {}, std::forward<Args>(args)...);
}

// The receiver's record, after the receiver check and the made check.
template <class Record>
Record& record_of_receiver(PyObject* object, lazy_type& expected) {
  // The usual receiver is of the class itself: told here, at once.
  if (Py_TYPE(object) != expected.get()) check_receiver(object, expected);
  Record& record = record_of<Record>(object);
  if (!record.made()) refuse_unmade_receiver();
  return record;
}

// The dealloc-slot: destroys the record, gives the memory back (where the
// ABI's layout keeps it) and drops the reference the instance held to its
// type.
template <class Record>
void destroy_instance(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  Record& record = record_of<Record>(object);
  if (record.made()) {
    record.~Record();
    free_instance_memory(type, object);
  } else {
    free_unmade_memory(type, object);
  }
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// A class whose instances each hold one Record, as the module's result
// classes are: Python code cannot construct it (by its new-slot, nor past it
// by its allocation slot) or subclass it, it takes no part in cyclic GC, and
// its instances have no __dict__ and no weak references. It has one
// read-only attribute and up to kMaxMethods methods with the classic calling
// convention. An instance may carry up to TrailingRoom bytes after its
// record. Defined once, at namespace scope: the PyType_Spec inside points
// into the object itself.
template <class Record, std::size_t TrailingRoom = 0>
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
               {Py_tp_dealloc, reinterpret_cast<void*>(destroy_instance<Record>)},
               {Py_tp_getset, attributes_},
               {Py_tp_methods, methods_},
               free_slot(),
               {0, nullptr}},
        spec_{qualified_name, kBasicSize<Record, TrailingRoom>, 0, Py_TPFLAGS_DEFAULT, slots_},
        type_(class_name, &spec_, TrailingRoom) {
    // The table ends at the first empty entry, so one is always left.
    static_assert(N <= kMaxMethods, "more methods than the table has room for");
    std::copy(methods, methods + N, methods_);
  }
  record_class(const record_class&) = delete;
  record_class& operator=(const record_class&) = delete;

  lazy_type& type() { return type_; }

 private:
  static constexpr std::size_t kSlots = 7;
  PyGetSetDef attributes_[2];
  PyMethodDef methods_[kMaxMethods + 1];
  PyType_Slot slots_[kSlots];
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
