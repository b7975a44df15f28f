// The instances of record classes in the abi3t build (free-threaded CPython
// 3.15 and newer), behind binding/types.h: the object header is opaque, so
// the type asks for its record by a negative basic size and finds it with
// PyObject_GetTypeData; the room for trailing bytes is fixed by the class,
// and the memory is the interpreter's own object memory, which its collector
// and its lock-free readers rely on.
#pragma once

#include <atomic>
#include <cstddef>

#include "binding/python.h"

namespace zavrik::binding {

// A type's allocation slot, read once when the type was made. Stored by
// every maker, which may be at once; each stores the same slot.
class allocation_slot {
 public:
  allocfunc get() const { return slot_.load(std::memory_order_relaxed); }
  void set(allocfunc slot) { slot_.store(slot, std::memory_order_relaxed); }

 private:
  std::atomic<allocfunc> slot_{nullptr};
};

// There may be no lock, so each thread has its own, and another thread's
// Python code never finds the token this one set.
inline constinit thread_local PyTypeObject* instance_being_made = nullptr;

// What the type adds to its base's object: the record, then room for as
// many trailing bytes as the class allows. The bytes start right where the
// record ends, as in the abi3 layout.
template <class Record, std::size_t TrailingRoom>
struct type_data {
  Record record;
  char trailing[TrailingRoom == 0 ? 1 : TrailingRoom];
};

// The classes cannot be subclassed, so an object's own type is the one
// whose data holds the record.
template <class Record>
Record& record_of(PyObject* object) {
  return *static_cast<Record*>(PyObject_GetTypeData(object, Py_TYPE(object)));
}

template <class Record>
char* trailing_bytes_of(PyObject* object) {
  return reinterpret_cast<char*>(&record_of<Record>(object)) + sizeof(Record);
}

// Negative: the size of the type's own data, which the interpreter puts
// after an object header whose size only it knows. The room for trailing
// bytes is in it, fixed by the class.
template <class Record, std::size_t TrailingRoom>
inline constexpr int kBasicSize = -static_cast<int>(sizeof(type_data<Record, TrailingRoom>));
inline constexpr bool kTrailingRoomIsFixed = true;

// A new instance from the interpreter's own object memory: the generic
// allocation, which sizes the object from the type (the room for trailing
// bytes is in it already) and zeroes it.
template <class Record>
PyObject* allocate_instance_memory(PyTypeObject* type, Py_ssize_t) {
  return PyType_GenericAlloc(type, 0);
}

// The type's free slot is the interpreter's own: the entry for it is an
// empty one, which ends the type's slot table there.
inline void free_instance_memory(PyTypeObject* type, PyObject* object) {
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(object);
}
inline PyType_Slot free_slot() { return {0, nullptr}; }

// An object made past the slot has the same memory.
inline void free_unmade_memory(PyTypeObject* type, PyObject* object) {
  free_instance_memory(type, object);
}

}  // namespace zavrik::binding
