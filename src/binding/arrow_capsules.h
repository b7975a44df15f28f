// Arrow C data interface structures as the PyCapsules of the Arrow PyCapsule
// interface: "arrow_schema", "arrow_array" and "arrow_array_stream". A
// capsule owns its structure; a consumer that imports it moves the
// structure out and leaves it released, and the capsule's destructor calls
// release only on one that was never taken, so a capsule that is dropped
// unread frees what it held.
#pragma once

#include "arrow/c_data.h"
#include "binding/ref.h"

namespace zavrik::binding {

// The (schema, array) tuple of __arrow_c_array__. Takes over both
// structures, which are left released; on failure what they held is
// released and the error thrown.
ref arrow_array_capsules(ArrowSchema& schema, ArrowArray& array);

// The capsule of __arrow_c_stream__; takes over the stream as above.
ref arrow_stream_capsule(ArrowArrayStream& stream);

// The schema of a requested_schema argument: NULL for None. A TypeError for
// anything but an "arrow_schema" capsule, and a ValueError for a schema that
// was already released.
const ArrowSchema* requested_arrow_schema(PyObject* requested_schema);

}  // namespace zavrik::binding
