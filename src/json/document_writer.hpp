#pragma once
// A document as the service's write actions take it: one JSON object with
// the keys "embedding", "id", "metadata", "text" in that (byte) order.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/records.hpp"

namespace vesk::json {

// What an absent metadata map or embedding becomes.
enum class AbsentField { Null, Omitted };

// Metadata keys go out in byte order; embedding components are the 32-bit
// values widened exactly (NaN and infinities as null).
void append_document_object(std::string& out, std::string_view id, std::string_view text,
                            const models::Metadata* metadata,
                            std::optional<std::span<const float>> embedding, AbsentField absent);

// What such an object takes when nothing needs escaping, give or take a few
// bytes: a reservation, never a limit.
std::size_t document_object_room(std::string_view id, std::string_view text, const models::Metadata* metadata,
                                 std::size_t components);

}  // namespace vesk::json
