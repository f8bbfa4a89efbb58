// libFuzzer target: drives _BTRV with random operations, position blocks,
// buffers and lengths. The data buffer is exactly as long as the data length
// says, so a byte written past it is caught by AddressSanitizer.
//
// Input: a sequence of commands, each
//   op selector (1, 255 for a stop), block (1), key number (1), data length (2),
//   flags (1), then up to 64 bytes of buffer contents (length in the flags).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace {

constexpr int16_t kOperations[] = {0,   1,   2,   3,   4,   5,  6,   7,   8,   9,   10,  11,
                                   12,  13,  14,  15,  22,  23, 24,  27,  28,  29,  30,  33,
                                   34,  35,  55,  56,  57,  62, 105, 106, 112, 205, 206, 224,
                                   305, 306, 405, 406, 433, 19, 26,  99,  150, -3,  500, 1000};
constexpr const char* kPaths[] = {"A.DAT", "B.DAT",     "DIR\\C.DAT", "a.dat",
                                  "",      "X:\\A.DAT", "..\\A.DAT"};
constexpr int kBlocks = 4;

std::filesystem::path root;
uint8_t blocks[kBlocks][128];

// Valid file specs, so that files get made and filled.
std::vector<uint8_t> valid_spec(int which) {
  std::vector<uint8_t> s(16 + 16 * 3, '0');
  auto put = [&](std::size_t at, uint16_t v) {
    s[at] = static_cast<uint8_t>(v);
    s[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put(0, 24);
  put(2, 512);
  if (which == 0) {
    put(4, 1);
    put(16, 1), put(18, 4), put(20, 2);
    s.resize(32);
  } else {
    put(4, 2);
    put(16, 1), put(18, 2), put(20, 3 | 64);
    put(32, 3), put(34, 2), put(36, 19 | 1024);
    put(48, 9), put(50, 4), put(52, 3 | 4);
  }
  put(10, 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Removed with all it holds when the fuzzer exits.
  static veltrano::testing::TemporaryFolder folder("recman-fuzz");
  root = folder.path();
  std::filesystem::create_directory(root / "DIR");
  veltrano_set_data_root(root.c_str());
  veltrano_recman_set_lock_wait_ms(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, std::size_t size) {
  std::size_t at = 0;
  auto take = [&]() -> uint8_t { return at < size ? in[at++] : 0; };
  while (at < size) {
    // A stop (25) leaves every later call of the input answering 20: rare.
    const uint8_t selector = take();
    int16_t op = selector == 0xff
                     ? int16_t{25}
                     : kOperations[selector % (sizeof kOperations / sizeof kOperations[0])];
    const int block = take() % kBlocks;
    int16_t key_number = static_cast<int8_t>(take());
    uint16_t data_length = static_cast<uint16_t>(take() | (take() << 8)) % 700;
    const uint8_t flags = take();
    const std::size_t content = std::min<std::size_t>((flags >> 2) & 0x3f, size - at);

    std::vector<uint8_t> data(data_length);
    std::vector<uint8_t> key(256, ' ');
    if (content) std::memcpy(data.data(), in + at, std::min<std::size_t>(content, data.size()));
    if (flags & 1) {
      // A path in the key buffer, as open and create expect.
      const char* path = kPaths[(content ? in[at] : 0) % (sizeof kPaths / sizeof kPaths[0])];
      std::memcpy(key.data(), path, std::strlen(path));
    } else if (content) {
      std::memcpy(key.data(), in + at, content);
    }
    at += content;
    if (op == 14 && (flags & 2)) {
      data = valid_spec(flags & 0x40 ? 1 : 0);
      data_length = static_cast<uint16_t>(data.size());
    }
    if (op == 0 && (flags & 2)) key_number = static_cast<int16_t>(-(flags % 5));
    if ((flags & 0xc0) == 0xc0) blocks[block][flags % 16] ^= 0x5a;  // damage a block

    int16_t status = -1;
    uint16_t length = data_length;
    char context_text[15] = {};
    int16_t context_number = 0;
    // Share data and key buffer now and then, as the suite does.
    uint8_t* key_buffer = (flags & 0x20) && data.size() >= 256 ? data.data() : key.data();
    const int rc = _BTRV(&op, &status, blocks[block], data.empty() ? nullptr : data.data(), &length,
                         key_buffer, &key_number, context_text, &context_number);
    if (rc != status) std::abort();
    if (status == 0 && length > data_length && op != 14 && op != 0) std::abort();
  }
  // Close everything, so that each input starts from closed blocks, on an
  // active record manager.
  veltrano_recman_restart();
  for (auto& b : blocks) {
    int16_t op = 1, status = 0, key_number = 0;
    uint16_t length = 0;
    _BTRV(&op, &status, b, nullptr, &length, nullptr, &key_number, nullptr, nullptr);
    std::memset(b, 0, sizeof b);
  }
  return 0;
}
