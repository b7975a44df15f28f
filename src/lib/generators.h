// The module's functions and result classes:
//
//     def with_cuid(len):          return SingleResult(cuid(len))
//     def n_with_cuid(count, len): return MultipleResult(n_cuid(count, len))
//
//     class SingleResult:          # builtins.SingleResult, not constructible
//         result: str              # a new str on every read
//         def pipe(self, f):       f(self.result); return a copy of self
//
//     class MultipleResult:        # builtins.MultipleResult, not constructible
//         result: list             # new SingleResult objects on every read
//         def pipe(self, f):       for s in self.result: f(s.result); return a copy
//
// Exceptions from f are dropped, except the panic exception.
#pragma once

#include "binding/python.h"
#include "binding/ref.h"
#include "lib/records.h"

namespace zavrik::generators {

extern PyMethodDef with_cuid_definition;
extern PyMethodDef n_with_cuid_definition;

// A new SingleResult holding a copy of the text.
binding::ref make_single_result(std::string_view text);

// Calls f(text) and drops what it returns or raises; a panic exception
// raised by f is resumed.
void call_dropping_errors(PyObject* f, std::string_view text);

}  // namespace zavrik::generators
