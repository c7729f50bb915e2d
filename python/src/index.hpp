#pragma once
// The Python class Index: one core index, used only on the thread that
// created it.

#include <string_view>

#include "binding/module_builder.hpp"
#include "index/index.hpp"

namespace vesk::python {

struct PyIndex {
  static constexpr std::string_view kTypePath = "vesk_core::index::PyIndex";
  static constexpr bool kUnsendable = true;
  vesk::index::Index index;
};

bool register_index(binding::ModuleBuilder& module);

}  // namespace vesk::python
