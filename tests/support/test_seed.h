// The seed of a randomised test, so that a failure replays without editing
// code: VELTRANO_TEST_SEED when it is set (a whole number), else the given
// fallback, else a fresh one. The seed is printed always, as
//
//   seed 3141592653 (VELTRANO_TEST_SEED=3141592653 replays it)
#ifndef VELTRANO_TESTS_SUPPORT_TEST_SEED_H_
#define VELTRANO_TESTS_SUPPORT_TEST_SEED_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace veltrano::testing {

inline std::uint32_t test_seed(std::optional<std::uint32_t> fallback = std::nullopt) {
  std::uint32_t seed = 0;
  const char* given = std::getenv("VELTRANO_TEST_SEED");
  char* end = nullptr;
  const unsigned long long value = given == nullptr ? 0 : std::strtoull(given, &end, 10);
  if (given != nullptr && *given != '\0' && *end == '\0' && value <= UINT32_MAX) {
    seed = static_cast<std::uint32_t>(value);
  } else if (fallback) {
    seed = *fallback;
  } else {
    seed = std::random_device{}();
  }
  std::printf("seed %u (VELTRANO_TEST_SEED=%u replays it)\n", seed, seed);
  std::fflush(stdout);
  return seed;
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_TEST_SEED_H_
