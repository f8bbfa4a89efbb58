// BtrvArguments: which storage the module hands to _BTRV, call by call. The
// test world's journal keeps the bytes of each argument; this keeps the
// addresses, so a test can tell the caller's record from its key_buffer, or
// one position block from another. It wraps the test world's record manager,
// which still answers every call.
#ifndef VELTRANO_TESTS_CREATION_BTRV_ARGUMENTS_H_
#define VELTRANO_TESTS_CREATION_BTRV_ARGUMENTS_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/test_world.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {

struct BtrvCallAddresses {
  std::uint16_t operation;
  const void* position_block;
  const void* data_buffer;
  const void* key_buffer;
};

class BtrvArguments {
 public:
  // Registers the wrapper as _BTRV in the current run unit.
  BtrvArguments() {
    instance() = this;
    veltrano_register("_BTRV", &BtrvArguments::btrv);
  }
  ~BtrvArguments() { instance() = nullptr; }
  BtrvArguments(const BtrvArguments&) = delete;
  BtrvArguments& operator=(const BtrvArguments&) = delete;

  const std::vector<BtrvCallAddresses>& calls() const { return calls_; }
  std::vector<BtrvCallAddresses> of(std::uint16_t operation) const {
    std::vector<BtrvCallAddresses> out;
    for (const auto& call : calls_) {
      if (call.operation == operation) out.push_back(call);
    }
    return out;
  }
  void clear() { calls_.clear(); }

 private:
  static BtrvArguments*& instance() {
    static BtrvArguments* current = nullptr;
    return current;
  }
  static int btrv(int argc, void** argv) {
    if (argc >= 9 && instance() != nullptr) {
      const auto* op = static_cast<const unsigned char*>(argv[0]);
      instance()->calls_.push_back(
          {static_cast<std::uint16_t>(op[0] | (op[1] << 8)), argv[2], argv[3], argv[5]});
    }
    return TestWorld::btrv(argc, argv);
  }

  std::vector<BtrvCallAddresses> calls_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_CREATION_BTRV_ARGUMENTS_H_
