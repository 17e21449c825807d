#pragma once
// SipHash with C compression and D finalisation rounds; 2-4 (the reference form, which tests
// check against the published vectors) and 1-3 (the ids of a package) are built.

#include <cstdint>
#include <string_view>

namespace anki {

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, std::string_view data);

extern template uint64_t siphash<2, 4>(uint64_t, uint64_t, std::string_view);
extern template uint64_t siphash<1, 3>(uint64_t, uint64_t, std::string_view);

}  // namespace anki
