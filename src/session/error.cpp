/*
 * Renders a SessionError as text, prefixing cloud and deserialization failures with their kind; an
 * Other is its message alone.
 */
#include "session/error.hpp"

namespace vesk::session {

std::string SessionError::to_string() const {
  if (const auto* e = get_if<CloudFailure>()) return "Cloud error: " + e->error.to_string();
  if (const auto* e = get_if<DeserializationError>()) return "Deserialization error: " + e->message;
  return std::get<Other>(value_).message;
}

}  // namespace vesk::session
