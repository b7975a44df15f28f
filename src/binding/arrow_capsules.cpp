#include "binding/arrow_capsules.h"

#include <memory>
#include <utility>

#include "binding/error.h"

namespace zavrik::binding {
namespace {

template <class Structure>
struct capsule_traits;
template <>
struct capsule_traits<ArrowSchema> {
  static constexpr const char* name = "arrow_schema";
};
template <>
struct capsule_traits<ArrowArray> {
  static constexpr const char* name = "arrow_array";
};
template <>
struct capsule_traits<ArrowArrayStream> {
  static constexpr const char* name = "arrow_array_stream";
};

// A structure that release has not yet been called on.
template <class Structure>
struct released_by_delete {
  void operator()(Structure* structure) const {
    if (structure->release != nullptr) structure->release(structure);
    delete structure;
  }
};
template <class Structure>
using owned = std::unique_ptr<Structure, released_by_delete<Structure>>;

template <class Structure>
void destroy_capsule(PyObject* capsule) {
  // Asked by the name the capsule has now, which a consumer may have
  // changed (PyCapsule_SetName): so the read cannot fail, and no error is
  // left set from inside a deallocation.
  owned<Structure>(
      static_cast<Structure*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule))));
}

// Moves the structure to the heap, leaving the original released; when the
// heap has no room, the original is released here and the failure goes on.
template <class Structure>
owned<Structure> take(Structure& structure) {
  try {
    owned<Structure> moved(new Structure(structure));
    structure.release = nullptr;
    return moved;
  } catch (...) {
    if (structure.release != nullptr) structure.release(&structure);
    throw;
  }
}

template <class Structure>
ref capsule_of(owned<Structure> structure) {
  ref capsule = expect(
      PyCapsule_New(structure.get(), capsule_traits<Structure>::name, destroy_capsule<Structure>));
  structure.release();  // the capsule's now
  return capsule;
}

}  // namespace

ref arrow_array_capsules(ArrowSchema& schema, ArrowArray& array) {
  owned<ArrowSchema> held_schema;
  try {
    held_schema = take(schema);
  } catch (...) {
    // The array is not taken yet, and nothing else would release it.
    if (array.release != nullptr) array.release(&array);
    throw;
  }
  owned<ArrowArray> held_array = take(array);
  ref schema_capsule = capsule_of(std::move(held_schema));
  ref array_capsule = capsule_of(std::move(held_array));
  return expect(PyTuple_Pack(2, schema_capsule.get(), array_capsule.get()));
}

ref arrow_stream_capsule(ArrowArrayStream& stream) { return capsule_of(take(stream)); }

const ArrowSchema* requested_arrow_schema(PyObject* requested_schema) {
  if (requested_schema == Py_None) return nullptr;
  if (PyCapsule_IsValid(requested_schema, capsule_traits<ArrowSchema>::name) == 0) {
    throw_new_error(PyExc_TypeError,
                    "requested_schema must be None or a PyCapsule named 'arrow_schema'");
  }
  const auto* schema = static_cast<const ArrowSchema*>(
      PyCapsule_GetPointer(requested_schema, capsule_traits<ArrowSchema>::name));
  if (schema->release == nullptr) {
    throw_new_error(PyExc_ValueError, "requested_schema is an ArrowSchema already released");
  }
  return schema;
}

}  // namespace zavrik::binding
