#pragma once
// Choosing the loopback port: free for TCP and UDP on both address families.

#include <cstdint>
#include <optional>

namespace shell {

// A port free at the moment of the check, or nullopt when none could be found.
std::optional<uint16_t> pick_free_port();

}  // namespace shell
