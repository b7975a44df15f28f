// The instances of record classes in the abi3 build (CPython 3.8 and newer,
// with the interpreter lock), behind binding/types.h: the record right after
// the object header, whose size is known, and the instance's trailing bytes
// right after the record, in one exact-size slot of the object arena.
#pragma once

#include <cstddef>

#include "binding/object_arena.h"
#include "binding/python.h"

namespace zavrik::binding {

// A type's allocation slot, read once when the type was made. Read and
// written under the interpreter lock; a plain read is one instruction less
// on the path of every object.
class allocation_slot {
 public:
  allocfunc get() const { return slot_; }
  void set(allocfunc slot) { slot_ = slot; }

 private:
  allocfunc slot_ = nullptr;
};

// Read and written under the interpreter lock, as the arena is.
inline PyTypeObject* instance_being_made = nullptr;

template <class Record>
struct instance {
  PyObject header;
  Record record;
};

template <class Record>
Record& record_of(PyObject* object) {
  return reinterpret_cast<instance<Record>*>(object)->record;
}

// Where the bytes after an instance's record start.
template <class Record>
char* trailing_bytes_of(PyObject* object) {
  return reinterpret_cast<char*>(object) + sizeof(instance<Record>);
}

// The type's basic size: the header and the record. An instance is as long
// as its trailing bytes make it, so the class fixes no room for them.
template <class Record, std::size_t TrailingRoom>
inline constexpr int kBasicSize = static_cast<int>(sizeof(instance<Record>));
inline constexpr bool kTrailingRoomIsFixed = false;

// A new instance with its header set up and its record left for
// make_instance to build, so nothing is zeroed that is written right after.
// A short text costs one small allocation: one exact-size slot of the
// object arena, which keeps its memory warm for the next million objects
// (binding/object_arena.h). The instances of these classes are far below the
// arena's largest object; a larger one is refused as memory that cannot be
// had.
template <class Record>
PyObject* allocate_instance_memory(PyTypeObject* type, Py_ssize_t trailing_bytes) {
  const std::size_t bytes = sizeof(instance<Record>) + static_cast<std::size_t>(trailing_bytes);
  void* memory = bytes <= kArenaLargestObject ? arena_allocate(bytes) : nullptr;
  if (memory == nullptr) return PyErr_NoMemory();
  return PyObject_Init(static_cast<PyObject*>(memory), type);
}

// The memory of a freed instance goes back to the arena, which the type's
// free slot names too.
inline void free_instance_memory(PyTypeObject*, PyObject* object) { arena_free(object); }
inline PyType_Slot free_slot() { return {Py_tp_free, reinterpret_cast<void*>(arena_free)}; }

// That of an object made past the slot, to the interpreter's object memory.
inline void free_unmade_memory(PyTypeObject*, PyObject* object) { PyObject_Free(object); }

}  // namespace zavrik::binding
