#pragma once
// The module functions serializeToBinary and deserializeFromBinary.

#include "binding/module_builder.hpp"

namespace vesk::python {

// Adds serializeToBinary, then deserializeFromBinary.
bool register_binary_functions(binding::ModuleBuilder& module);

}  // namespace vesk::python
