#pragma once
// The decision rule of the one-time pool set-up, apart from the pool itself,
// so that every outcome can be exercised without touching the real pool.

#include <optional>
#include <string>

#include "parallel/pool.hpp"

namespace vesk::parallel::detail {

// The pool's answer to a request to install itself as the process-wide pool:
// nothing when it was installed, else the text of its refusal.
using InstallAnswer = std::optional<std::string>;

// Success when the pool was installed or one is already in place (the refusal
// text contains "already"); any other refusal is a ThreadPoolInit error.
Status<ParallelError> setup_outcome(const InstallAnswer& answer);

}  // namespace vesk::parallel::detail
