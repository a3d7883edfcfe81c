#pragma once

// Test data that does not compress and shows any byte out of place.

#include <cstddef>
#include <string>

namespace velquin::test {

// `n` bytes that differ from one call to the next.
[[nodiscard]] std::string random_bytes(std::size_t n);
// `n` bytes drawn from `seed`: the same seed gives the same bytes in every run.
[[nodiscard]] std::string random_bytes(std::size_t n, unsigned seed);

}  // namespace velquin::test
