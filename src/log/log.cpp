#include "log/log.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace vesk::log {
namespace {

// The one process-wide setting of the facade. Records copy the current sink
// out before calling it, so a sink may log or be replaced while it runs.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
};

Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

Sink set_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(installed().mutex);
  std::shared_ptr<const Sink> previous = std::exchange(installed().sink, std::move(next));
  return previous ? *previous : Sink{};
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(installed().mutex);
    sink = installed().sink;
  }
  if (sink) (*sink)(level, target, message);
}

}  // namespace vesk::log
