// Hooks between the module initialiser and the binding files.
#pragma once

#include "python/args.hpp"

namespace qm::py {
// The LshHasher type object, built once by the LSH binding (defined there).
PyTypeObject* lsh_hasher_type();
}  // namespace qm::py
