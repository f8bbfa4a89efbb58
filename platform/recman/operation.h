// Operation numbers of the record manager (veltrano/recman.h) as a typed
// value, and the biases added to reads.
//
// An operation number is base + get-key bias (50) + lock bias (100, 200, 300
// or 400); the biases apply only to reads (gets and steps). Begin
// transaction takes 1000 for a concurrent transaction.
#ifndef VELTRANO_PLATFORM_RECMAN_OPERATION_H_
#define VELTRANO_PLATFORM_RECMAN_OPERATION_H_

#include <cstdint>

#include "veltrano/recman.h"

namespace veltrano::recman {

enum class Op : int16_t {
  kOpen = VELTRANO_RECMAN_OP_OPEN,
  kClose = VELTRANO_RECMAN_OP_CLOSE,
  kInsert = VELTRANO_RECMAN_OP_INSERT,
  kUpdate = VELTRANO_RECMAN_OP_UPDATE,
  kDelete = VELTRANO_RECMAN_OP_DELETE,
  kGetEqual = VELTRANO_RECMAN_OP_GET_EQUAL,
  kGetNext = VELTRANO_RECMAN_OP_GET_NEXT,
  kGetPrevious = VELTRANO_RECMAN_OP_GET_PREVIOUS,
  kGetGreater = VELTRANO_RECMAN_OP_GET_GREATER,
  kGetGreaterOrEqual = VELTRANO_RECMAN_OP_GET_GREATER_OR_EQUAL,
  kGetLess = VELTRANO_RECMAN_OP_GET_LESS,
  kGetLessOrEqual = VELTRANO_RECMAN_OP_GET_LESS_OR_EQUAL,
  kGetFirst = VELTRANO_RECMAN_OP_GET_FIRST,
  kGetLast = VELTRANO_RECMAN_OP_GET_LAST,
  kCreate = VELTRANO_RECMAN_OP_CREATE,
  kStat = VELTRANO_RECMAN_OP_STAT,
  kBeginTransaction = VELTRANO_RECMAN_OP_BEGIN_TRANSACTION,
  kEndTransaction = VELTRANO_RECMAN_OP_END_TRANSACTION,
  kAbortTransaction = VELTRANO_RECMAN_OP_ABORT_TRANSACTION,
  kGetPosition = VELTRANO_RECMAN_OP_GET_POSITION,
  kGetDirect = VELTRANO_RECMAN_OP_GET_DIRECT,
  kStepNext = VELTRANO_RECMAN_OP_STEP_NEXT,
  kStop = VELTRANO_RECMAN_OP_STOP,
  kUnlock = VELTRANO_RECMAN_OP_UNLOCK,
  kReset = VELTRANO_RECMAN_OP_RESET,
  kSetOwner = VELTRANO_RECMAN_OP_SET_OWNER,
  kClearOwner = VELTRANO_RECMAN_OP_CLEAR_OWNER,
  kStepFirst = VELTRANO_RECMAN_OP_STEP_FIRST,
  kStepLast = VELTRANO_RECMAN_OP_STEP_LAST,
  kStepPrevious = VELTRANO_RECMAN_OP_STEP_PREVIOUS,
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
  bool get_key;             // +50: position only, return the key and no record
  bool concurrent = false;  // +1000 on begin transaction
};

// Splits an operation number into its base and biases. Returns false for a
// number that names no operation or a bias on an operation that is no read.
bool decode_operation(int16_t number, Request* out);

// Gets along a key (5 to 13, 23) and steps in physical order (24, 33 to 35).
bool is_get(Op op);
bool is_step(Op op);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_OPERATION_H_
