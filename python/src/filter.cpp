#include "filter.hpp"

#include <optional>
#include <utility>

#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/ref.hpp"
#include "utils/number_text.hpp"

namespace vesk::python {
namespace {

using binding::raise;
using binding::Ref;
using models::FilterCondition;
using models::MetadataFilter;

// Every "$and"/"$or" level costs native stack here and again in the core,
// whose evaluation, copying and destruction of the tree recurse once per
// level, partly on pool threads with 4 MB stacks. So the depth is bounded
// twice: by the interpreter's recursion limit (Py_EnterRecursiveCall, which
// a caller may raise) and by this hard cap, which holds whatever that limit
// is set to and keeps the core's recursion far from its stack's end.
constexpr int kMaxNestingDepth = 1000;

// Looks `key` up with the dict's own item lookup, so a subclass's
// __getitem__ is not consulted. On success `found` holds the value, or is
// empty when the key is absent; false when the lookup itself raised.
bool lookup(PyObject* dict, const char* key, Ref& found) {
  Ref key_object = Ref::steal(PyUnicode_FromString(key));
  if (!key_object) return false;
  PyObject* value = PyDict_GetItemWithError(dict, key_object.get());
  if (value == nullptr && PyErr_Occurred()) return false;
  // A strong reference: later Python code (an operand's __float__) may
  // change the dict.
  found = Ref::borrow(value);
  return true;
}

std::nullopt_t refuse_operand() {
  raise(PyExc_TypeError, "Filter value must be a str, int, or float");
  return std::nullopt;
}

// An operand as a 64-bit float. What the interpreter cannot convert (no
// float conversion at all, or an int beyond the float range) is refused with
// the filter's own TypeError; an exception raised by the operand's own
// __float__ or __index__ is passed on as it is.
std::optional<double> operand_number(PyObject* object) {
  if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  const bool plain_int = PyLong_Check(object) && number->nb_float == PyLong_Type.tp_as_number->nb_float;
  if (plain_int) {
    const double value = PyLong_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return refuse_operand();
    }
    return value;
  }
  if (number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr)) return refuse_operand();
  if (number->nb_float == nullptr) {
    // __index__ alone: its own failure passes on, an int too large is refused.
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) return std::nullopt;
    return operand_number(index.get());
  }
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
  return value;
}

std::optional<MetadataFilter> parse_at_depth(PyObject* object, int depth);

// The items of an "$and" / "$or" list, in list order. The size is read on
// every step because an item's Python code may change the list.
std::optional<std::vector<MetadataFilter>> parse_children(PyObject* list, int depth) {
  std::vector<MetadataFilter> children;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    std::optional<MetadataFilter> child = parse_at_depth(item.get(), depth + 1);
    if (!child) return std::nullopt;
    children.push_back(std::move(*child));
  }
  return children;
}

std::optional<MetadataFilter> parse_field_condition(PyObject* dict) {
  Ref field;
  if (!lookup(dict, "field", field)) return std::nullopt;
  if (!field) {
    raise(PyExc_ValueError, "Filter dict must contain 'field' and 'condition', or '$and'/'$or'");
    return std::nullopt;
  }
  std::string name;
  if (!binding::from_py(field.get(), name)) return std::nullopt;

  Ref condition;
  if (!lookup(dict, "condition", condition)) return std::nullopt;
  if (!condition) {
    raise(PyExc_ValueError, "Filter dict must contain 'condition' key");
    return std::nullopt;
  }
  if (!PyDict_Check(condition.get())) {
    raise(PyExc_TypeError, "'condition' must be a dict");
    return std::nullopt;
  }
  std::optional<FilterCondition> parsed = parse_filter_condition(condition.get());
  if (!parsed) return std::nullopt;
  return MetadataFilter::Field(std::move(name), std::move(*parsed));
}

std::optional<MetadataFilter> parse_level(PyObject* object, int depth) {
  if (!PyDict_Check(object)) {
    raise(PyExc_TypeError, "MetadataFilter must be a dict");
    return std::nullopt;
  }
  struct Junction {
    const char* key;
    const char* not_a_list;
    MetadataFilter (*build)(std::vector<MetadataFilter>);
  };
  static constexpr Junction kJunctions[] = {
      {"$and", "$and value must be a list", &MetadataFilter::And},
      {"$or", "$or value must be a list", &MetadataFilter::Or},
  };
  for (const Junction& junction : kJunctions) {
    Ref value;
    if (!lookup(object, junction.key, value)) return std::nullopt;
    if (!value) continue;
    if (!PyList_Check(value.get())) {
      raise(PyExc_TypeError, junction.not_a_list);
      return std::nullopt;
    }
    std::optional<std::vector<MetadataFilter>> children = parse_children(value.get(), depth);
    if (!children) return std::nullopt;
    return junction.build(std::move(*children));
  }
  return parse_field_condition(object);
}

std::optional<MetadataFilter> parse_at_depth(PyObject* object, int depth) {
  if (depth > kMaxNestingDepth) {
    raise(PyExc_RecursionError, "maximum metadata filter nesting depth exceeded");
    return std::nullopt;
  }
  if (Py_EnterRecursiveCall(" while parsing a metadata filter")) return std::nullopt;
  std::optional<MetadataFilter> result = parse_level(object, depth);
  Py_LeaveRecursiveCall();
  return result;
}

}  // namespace

std::optional<MetadataFilter> parse_metadata_filter(PyObject* object) { return parse_at_depth(object, 1); }

std::optional<FilterCondition> parse_filter_condition(PyObject* dict) {
  // Looked up in this order; the first key present decides.
  struct Operator {
    const char* key;
    FilterCondition (*scalar)(std::string);
    FilterCondition (*list)(std::vector<std::string>);
  };
  static constexpr Operator kOperators[] = {
      {"$eq", &FilterCondition::Eq, nullptr},   {"$ne", &FilterCondition::Ne, nullptr},
      {"$gt", &FilterCondition::Gt, nullptr},   {"$gte", &FilterCondition::Gte, nullptr},
      {"$lt", &FilterCondition::Lt, nullptr},   {"$lte", &FilterCondition::Lte, nullptr},
      {"$near", &FilterCondition::Near, nullptr}, {"$in", nullptr, &FilterCondition::In},
      {"$nin", nullptr, &FilterCondition::Nin},
  };
  for (const Operator& op : kOperators) {
    Ref operand;
    if (!lookup(dict, op.key, operand)) return std::nullopt;
    if (!operand) continue;
    if (op.scalar) {
      std::optional<std::string> text = py_value_to_string(operand.get());
      if (!text) return std::nullopt;
      return op.scalar(std::move(*text));
    }
    std::optional<std::vector<std::string>> texts = py_string_vec(operand.get());
    if (!texts) return std::nullopt;
    return op.list(std::move(*texts));
  }
  raise(PyExc_ValueError, "Filter condition must contain one of: $eq, $ne, $gt, $gte, $lt, $lte, $in, $nin, $near");
  return std::nullopt;
}

std::optional<std::string> py_value_to_string(PyObject* object) {
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8) return std::string(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();  // not UTF-8 encodable: treated like any other non-number below
  }
  std::optional<double> value = operand_number(object);
  if (!value) return std::nullopt;
  return number_text::filter_operand_text(*value);
}

std::optional<std::vector<std::string>> py_string_vec(PyObject* object) {
  if (!PyList_Check(object)) {
    raise(PyExc_TypeError, "$in/$nin value must be a list");
    return std::nullopt;
  }
  Ref list = Ref::borrow(object);
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list.get(), i));
    std::optional<std::string> text = py_value_to_string(item.get());
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace vesk::python
