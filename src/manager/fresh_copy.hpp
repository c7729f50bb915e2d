#pragma once
// The part that a load and a refresh share: everything between the lock
// sections, with no lock held.

#include <stop_token>
#include <string_view>

#include "cloud/client.hpp"
#include "index/index.hpp"
#include "manager/error.hpp"
#include "models/records.hpp"
#include "utils/result.hpp"

namespace vesk::manager {

struct FreshCopy {
  models::IndexInfo info;  // the service's answer to "getIndex"
  index::Index index;      // rebuilt from the binary and the documents
};

// "getIndex", "getIndexUrl", the binary, then the documents; decodes the
// binary and rebuilds the index for its model (any id but the two presets
// is tried as custom, which refuses ids it does not know). The project key
// is hidden in every error text.
Result<FreshCopy, ManagerError> fetch_fresh_copy(const cloud::CloudClient& client,
                                                 std::string_view index_name,
                                                 std::stop_token stop);

}  // namespace vesk::manager
