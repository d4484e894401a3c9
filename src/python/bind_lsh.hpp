// Taking an LshHasher argument from Python.
#pragma once

#include "python/args.hpp"
#include "vault/lsh.hpp"

namespace qm::py {

// The hasher held by argument i, which must be an LshHasher instance; anything else raises
// TypeError "argument '<name>': '<type>' object cannot be converted to 'LshHasher'". The reference is
// borrowed from the argument and stays valid for the duration of the call.
const qm::vault::LshHasher& lsh_hasher_arg(const Args& args, std::size_t i);

}  // namespace qm::py
