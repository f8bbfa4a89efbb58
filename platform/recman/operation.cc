/*
 * Splits a caller's operation number into base operation, lock bias and get-key bias, or refuses
 * it. decode_operation() peels off the biases, admits just the bases listed in its switch, then
 * asks is_get() and is_step() whether the biases fit. On a refusal *out is left untouched.
 */
#include "platform/recman/operation.h"

namespace veltrano::recman {

// Relies on the numeric order of Op: a new value between kGetEqual and kGetLast would count as a
// get.
bool is_get(Op op) {
  return (op >= Op::kGetEqual && op <= Op::kGetLast) || op == Op::kGetDirect;
}

bool is_step(Op op) {
  return op == Op::kStepNext || (op >= Op::kStepFirst && op <= Op::kStepPrevious);
}

bool decode_operation(int16_t number, Request* out) {
  if (number == VELTRANO_RECMAN_OP_BEGIN_TRANSACTION + VELTRANO_RECMAN_CONCURRENT_TRANSACTION) {
    *out = Request{Op::kBeginTransaction, LockBias::kNone, false, true};
    return true;
  }
  // Keeps lock within the values of LockBias, 0 to 4. For example 205 gives lock 2 and rest 5, a
  // get equal with a single no-wait lock; 55 gives the get-key bias on the same get.
  if (number < 0 || number >= 500) return false;
  const int lock = number / 100;
  int rest = number % 100;
  const bool get_key = rest >= 50;
  if (get_key) rest -= 50;
  const Op op = static_cast<Op>(rest);
  switch (op) {
    case Op::kOpen:
    case Op::kClose:
    case Op::kInsert:
    case Op::kUpdate:
    case Op::kDelete:
    case Op::kGetEqual:
    case Op::kGetNext:
    case Op::kGetPrevious:
    case Op::kGetGreater:
    case Op::kGetGreaterOrEqual:
    case Op::kGetLess:
    case Op::kGetLessOrEqual:
    case Op::kGetFirst:
    case Op::kGetLast:
    case Op::kCreate:
    case Op::kStat:
    case Op::kBeginTransaction:
    case Op::kEndTransaction:
    case Op::kAbortTransaction:
    case Op::kGetPosition:
    case Op::kGetDirect:
    case Op::kStepNext:
    case Op::kStop:
    case Op::kUnlock:
    case Op::kReset:
    case Op::kSetOwner:
    case Op::kClearOwner:
    case Op::kStepFirst:
    case Op::kStepLast:
    case Op::kStepPrevious:
      break;
    default:
      return false;
  }
  const bool read = is_get(op) || is_step(op);
  // The get-key bias positions along a key; steps and get direct have no key
  // value to return, and a lock needs a record.
  if (get_key && (!is_get(op) || op == Op::kGetDirect || lock != 0)) return false;
  if (lock != 0 && !read) return false;
  *out = Request{op, static_cast<LockBias>(lock), get_key, false};
  return true;
}

}  // namespace veltrano::recman
