#pragma once
// Metadata filters given as nested Python dicts, parsed into the core's
// MetadataFilter tree. Every function needs the interpreter lock and may run
// the caller's Python code (an operand's __float__ / __index__, a key's
// comparison). Failures return nullopt with a Python exception set.

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "models/filter.hpp"

namespace vesk::python {

// {"$and": [...]}, {"$or": [...]} or {"field": str, "condition": {...}}.
std::optional<models::MetadataFilter> parse_metadata_filter(PyObject* object);

// A condition dict ({"$eq": 1}, {"$in": [...]}, ...); `dict` is a dict.
std::optional<models::FilterCondition> parse_filter_condition(PyObject* dict);

// A str unchanged, or a number (anything with a float value) as text.
std::optional<std::string> py_value_to_string(PyObject* object);

// A list of scalars as texts, in list order.
std::optional<std::vector<std::string>> py_string_vec(PyObject* object);

}  // namespace vesk::python
