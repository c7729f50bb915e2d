/*
 * Renders ManagerError's four alternatives as text. to_string gives a readable "Kind: detail"
 * message, debug_string gives a constructor-like form with quoted strings, and aborted wraps the
 * cloud abort error so that an aborted lock wait reads like an aborted transfer.
 */
#include "manager/error.hpp"

#include "utils/overloaded.hpp"

namespace vesk::manager {

ManagerError aborted() { return CloudFailure{cloud::aborted()}; }

std::string ManagerError::to_string() const {
  return std::visit(
      Overloaded{
          [](const IndexNotLoaded& e) { return "Index not loaded: " + e.name; },
          [](const CloudFailure& e) { return "Cloud error: " + e.error.to_string(); },
          [](const DeserializationError& e) { return "Deserialization error: " + e.message; },
          [](const QueryError& e) { return "Query error: " + e.message; },
      },
      value_);
}

std::string ManagerError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const IndexNotLoaded& e) {
            // The name is quoted, so an index named docs prints as IndexNotLoaded("docs").
            return "IndexNotLoaded(" + cloud::debug_quote(e.name) + ")";
          },
          [](const CloudFailure& e) { return "CloudError(" + e.error.debug_string() + ")"; },
          [](const DeserializationError& e) {
            return "DeserializationError(" + cloud::debug_quote(e.message) + ")";
          },
          [](const QueryError& e) { return "QueryError(" + cloud::debug_quote(e.message) + ")"; },
      },
      value_);
}

}  // namespace vesk::manager
