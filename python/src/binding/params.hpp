#pragma once
// Declarative argument parsing. Each callable has a static table of its
// parameters; every parameter is positional-or-keyword, required ones first.
//
//   constexpr auto kQuery = signature("Index.query()", required("query"), required("top_k"),
//                                     required("query_embedding"), defaults_none("alpha"),
//                                     defaults_none("filter"));
//   std::string query; std::uint64_t top_k = 0; std::vector<float> embedding;
//   std::optional<float> alpha; ObjectRef filter;
//   if (!parse_args(kQuery, args, kwargs, query, top_k, embedding, alpha, filter)) return {};
//
// An absent argument leaves its output untouched (so the output's initial
// value is the default). For a `defaults_none` parameter an explicit None
// counts as absent; for a `defaults_value` parameter None is converted (and
// usually refused).

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "binding/convert.hpp"

namespace vesk::python::binding {

enum class ParamKind { Required, DefaultsNone, DefaultsValue };

struct Param {
  const char* name;
  ParamKind kind;
};

constexpr Param required(const char* name) { return {name, ParamKind::Required}; }
constexpr Param defaults_none(const char* name) { return {name, ParamKind::DefaultsNone}; }
constexpr Param defaults_value(const char* name) { return {name, ParamKind::DefaultsValue}; }

template <std::size_t N>
struct Signature {
  const char* callable;  // e.g. "ModelRef.__new__()", "Index.query()", "serializeToBinary()"
  std::array<Param, N> params;
};

template <class... P>
constexpr Signature<sizeof...(P)> signature(const char* callable, P... params) {
  return {callable, {params...}};
}

// Matches positional and keyword arguments to parameters: fills `slots` with
// borrowed objects (null for absent) or raises the argument-count TypeErrors.
bool bind_arguments(std::string_view callable, std::span<const Param> params, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> slots);

template <class T>
bool convert_argument(const Param& param, PyObject* slot, T& out) {
  if (slot == nullptr) return true;
  if (from_py(slot, out)) return true;
  add_argument_context(param.name);
  return false;
}

template <std::size_t N, class... Out, std::size_t... I>
bool convert_arguments(const Signature<N>& sig, const std::array<PyObject*, N>& slots,
                       std::index_sequence<I...>, Out&... out) {
  return (convert_argument(sig.params[I], slots[I], out) && ...);
}

// Binds and converts in parameter order; the first failure stops the parse.
template <std::size_t N, class... Out>
bool parse_args(const Signature<N>& sig, PyObject* args, PyObject* kwargs, Out&... out) {
  static_assert(sizeof...(Out) == N, "one output per parameter");
  std::array<PyObject*, N> slots{};
  if (!bind_arguments(sig.callable, sig.params, args, kwargs, slots)) return false;
  return convert_arguments(sig, slots, std::make_index_sequence<N>{}, out...);
}

}  // namespace vesk::python::binding
