#pragma once
// The error of a management operation stopped through its stop token: the
// same RequestFailed that an aborted transfer gives, so that every stop
// reads alike, whether it came during a request or a pause.

#include <string>

#include "cloud/error.hpp"

namespace vesk::manage {

inline cloud::CloudError aborted() {
  return cloud::RequestFailed{http::Error{http::ErrorKind::Request, std::nullopt, std::string("operation aborted")}};
}

}  // namespace vesk::manage
