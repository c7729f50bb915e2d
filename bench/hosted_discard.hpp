#pragma once
// A GET whose body is counted and thrown away: how fast the service serves a
// file, apart from what storing the body costs the client.

#include <cstddef>
#include <string>

namespace vesk::bench {

struct Discarded {
  double seconds = 0;
  std::size_t bytes = 0;
};

// Fails the run when the transfer fails or the status is not 200.
Discarded discarding_get(const std::string& url);

}  // namespace vesk::bench
