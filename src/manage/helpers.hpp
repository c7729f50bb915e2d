#pragma once
// Helpers of the management client.

#include <string_view>

#include "models/serialized_index.hpp"
#include "utils/binary.hpp"
#include "utils/result.hpp"

namespace vesk::manage::helpers {

// The version-2 branch of the .vesk reader: the whole binary, header included.
Result<models::SerializedIndex, binary::BinaryError> deserialize_v2(std::string_view bytes);

}  // namespace vesk::manage::helpers
