#pragma once
// Built-in service addresses. The hosts are build settings (CMake cache
// options VESK_MANAGE_HOST and VESK_MODEL_DOWNLOAD_HOST).

#include <string_view>

namespace vesk::cloud {

// The manage endpoint used when no base URL is given.
inline constexpr std::string_view kManageUrl = "https://" VESK_MANAGE_HOST "/v1/manage";

// Base URL of the public store for model files; always ends with "/".
inline constexpr std::string_view kModelDownloadUrl = "https://" VESK_MODEL_DOWNLOAD_HOST "/models/";

}  // namespace vesk::cloud
