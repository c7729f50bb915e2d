#pragma once
// What every query method shares: the query vector's conversion and the
// move of a core result into its Python form.

#include <Python.h>

#include <vector>

#include "models.hpp"
#include "models/records.hpp"

namespace vesk::python {

// The query vector: converted like any list of floats (a float array is read
// in place), with a shortcut for a list or tuple made only of floats (the
// usual case). Floats convert without running Python code, so the shortcut
// gives the same values and cannot observe a change of the sequence that the
// general path would see.
struct QueryVector {
  std::vector<float> values;
};

bool from_py(PyObject* object, QueryVector& out);

// Moves the hits' contents into the Python result instead of copying them;
// the hits' embeddings are dropped.
PySearchResult take_search_result(models::SearchResult&& result);

}  // namespace vesk::python
