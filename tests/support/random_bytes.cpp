/*
 * Makes incompressible test bytes from a Mersenne Twister; the seedless overload takes a fresh
 * seed from one shared generator under a mutex, then defers to the seeded one.
 */
#include "random_bytes.h"

#include <mutex>
#include <random>

namespace velquin::test {

std::string random_bytes(std::size_t n) {
  static std::mutex mutex;
  static std::mt19937 seeds{std::random_device{}()};
  unsigned seed = 0;
  {
    std::lock_guard lock(mutex);
    seed = static_cast<unsigned>(seeds());
  }
  return random_bytes(n, seed);
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

}  // namespace velquin::test
