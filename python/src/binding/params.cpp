/*
 * Matches a call's positional tuple and keyword dict against a parameter table, raising TypeErrors
 * worded in CPython's style for too many positional arguments, unknown or repeated keywords and
 * missing required arguments. bind_arguments fills the slots by position first, then by keyword.
 * It then turns an explicit None for defaults_none parameters into absent before collecting the
 * missing required names.
 */
#include "binding/params.hpp"

#include <string>
#include <vector>

#include "binding/errors.hpp"

namespace vesk::python::binding {
namespace {

std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      // The names are joined as 'a' alone, 'a' and 'b', or 'a', 'b', and 'c', with a comma before
      // each separator once there are three or more names.
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

void raise_too_many_positional(std::string_view callable, std::size_t required_count, std::size_t total,
                               std::size_t given) {
  std::string message(callable);
  message += " takes ";
  // With 3 required of 5 parameters and 6 given, the message is "Index.query() takes from 3 to 5
  // positional arguments but 6 were given".
  if (required_count == total) {
    message += std::to_string(total);
  } else {
    message += "from " + std::to_string(required_count) + " to " + std::to_string(total);
  }
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  raise(PyExc_TypeError, message);
}

void raise_keyword_error(std::string_view callable, std::string_view what, PyObject* key) {
  Py_ssize_t size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(key, &size);
  // A key that cannot be encoded as UTF-8 leaves that encoding error set instead.
  if (!name) return;
  std::string message(callable);
  message += what;
  message += " '";
  message.append(name, static_cast<std::size_t>(size));
  message += "'";
  raise(PyExc_TypeError, message);
}

void raise_missing(std::string_view callable, const std::vector<std::string_view>& names) {
  std::string message(callable);
  message += " missing " + std::to_string(names.size()) + " required positional ";
  message += names.size() == 1 ? "argument" : "arguments";
  message += ": " + quoted_list(names);
  raise(PyExc_TypeError, message);
}

}  // namespace

bool bind_arguments(std::string_view callable, std::span<const Param> params, PyObject* args,
                    PyObject* kwargs, std::span<PyObject*> slots) {
  std::size_t required_count = 0;
  for (const Param& param : params) required_count += param.kind == ParamKind::Required ? 1 : 0;

  // slots must hold at least params.size() entries, all null on entry (parse_args zero-initialises
  // them), because null marks a parameter not yet given.
  auto given = static_cast<std::size_t>(args ? PyTuple_GET_SIZE(args) : 0);
  if (given > params.size()) {
    raise_too_many_positional(callable, required_count, params.size(), given);
    return false;
  }
  // Positional values go in first, so a keyword naming an already filled parameter is caught as a
  // repeat below.
  for (std::size_t i = 0; i < given; ++i) slots[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));

  if (kwargs) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        raise(PyExc_TypeError, std::string(callable) + " keywords must be strings");
        return false;
      }
      std::size_t index = 0;
      while (index < params.size() && PyUnicode_CompareWithASCIIString(key, params[index].name) != 0) ++index;
      if (index == params.size()) {
        raise_keyword_error(callable, " got an unexpected keyword argument", key);
        return false;
      }
      if (slots[index] != nullptr) {
        raise_keyword_error(callable, " got multiple values for argument", key);
        return false;
      }
      slots[index] = value;
    }
  }

  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // None is cleared only after the keywords are bound, so None given twice for one parameter
    // still counts as a repeat. A required parameter given None is not missing; its conversion
    // decides.
    if (params[i].kind == ParamKind::DefaultsNone && slots[i] == Py_None) slots[i] = nullptr;
    if (params[i].kind == ParamKind::Required && slots[i] == nullptr) missing.push_back(params[i].name);
  }
  if (!missing.empty()) {
    raise_missing(callable, missing);
    return false;
  }
  return true;
}

}  // namespace vesk::python::binding
