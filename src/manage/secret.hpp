#pragma once
// Keeps the project key out of error texts: a peer may echo it (say, in the
// body of a 401), and whatever it sends ends up in the texts users see.

#include <string_view>

#include "cloud/error.hpp"

namespace vesk::manage {

inline constexpr std::string_view kHiddenSecret = "***";

// Every occurrence of `secret` in the error's texts replaced by kHiddenSecret
// (an empty secret hides nothing).
cloud::CloudError without_secret(cloud::CloudError error, std::string_view secret);

}  // namespace vesk::manage
