#pragma once
// The logging facade: the core reports warnings here, and they go nowhere
// unless the process installed a sink. The module installs none.

#include <functional>
#include <string_view>

namespace vesk::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Receives every record; called on the thread that logs, possibly several
// at once.
using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs `sink` for the whole process (an empty one removes it) and
// returns the one it replaces.
Sink set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

inline void warn(std::string_view target, std::string_view message) {
  write(Level::Warn, target, message);
}

}  // namespace vesk::log
