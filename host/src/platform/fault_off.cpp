// The shipped program: nothing is ever armed, so every wrapper does its work.
#include "platform/fault.h"

namespace platform::fault {

int injected(Op) { return 0; }

std::size_t write_allowance(std::size_t want) { return want; }

std::optional<std::uint64_t> fs_type() { return std::nullopt; }

std::optional<timespec> clock() { return std::nullopt; }

}  // namespace platform::fault
