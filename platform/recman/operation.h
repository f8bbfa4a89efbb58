// Operation numbers of the record manager and the biases added to reads.
//
// An operation number is base + get-key bias (50) + lock bias (100, 200, 300
// or 400); the biases apply only to reads (gets and steps).
#ifndef VELTRANO_PLATFORM_RECMAN_OPERATION_H_
#define VELTRANO_PLATFORM_RECMAN_OPERATION_H_

#include <cstdint>

namespace veltrano::recman {

enum class Op : int16_t {
  kOpen = 0,
  kClose = 1,
  kInsert = 2,
  kUpdate = 3,
  kDelete = 4,
  kGetEqual = 5,
  kGetNext = 6,
  kGetPrevious = 7,
  kGetGreater = 8,
  kGetGreaterOrEqual = 9,
  kGetLess = 10,
  kGetLessOrEqual = 11,
  kGetFirst = 12,
  kGetLast = 13,
  kCreate = 14,
  kStat = 15,
  kGetPosition = 22,
  kGetDirect = 23,
  kStepNext = 24,
  kStop = 25,
  kUnlock = 27,
  kReset = 28,
  kSetOwner = 29,
  kClearOwner = 30,
  kStepFirst = 33,
  kStepLast = 34,
  kStepPrevious = 35,
};

enum class LockBias : uint8_t {
  kNone = 0,
  kSingleWait = 1,      // +100
  kSingleNoWait = 2,    // +200
  kMultipleWait = 3,    // +300
  kMultipleNoWait = 4,  // +400
};

inline bool lock_waits(LockBias b) {
  return b == LockBias::kSingleWait || b == LockBias::kMultipleWait;
}
inline bool lock_multiple(LockBias b) {
  return b == LockBias::kMultipleWait || b == LockBias::kMultipleNoWait;
}

struct Request {
  Op op;
  LockBias lock;
  bool get_key;  // +50: position only, return the key and no record
};

// Splits an operation number into its base and biases. Returns false for a
// number that names no operation or a bias on an operation that is no read.
bool decode_operation(int16_t number, Request* out);

// Gets along a key (5 to 13, 23) and steps in physical order (24, 33 to 35).
bool is_get(Op op);
bool is_step(Op op);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_OPERATION_H_
