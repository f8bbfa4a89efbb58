#include "platform/runtime/symbol_call.h"

#include <utility>

namespace veltrano::runtime {

namespace {

template <std::size_t>
using Pointer = void*;

template <std::size_t... I>
int call_with(void* symbol, void** argv, std::index_sequence<I...>) {
  using Function = int (*)(Pointer<I>...);
  return reinterpret_cast<Function>(symbol)(argv[I]...);
}

template <std::size_t N>
int call_arity(void* symbol, void** argv) {
  return call_with(symbol, argv, std::make_index_sequence<N>{});
}

}  // namespace

int call_symbol(void* symbol, int argc, void** argv) {
  // A caller that passes fewer arguments than the program takes would leave
  // it reading whatever the registers and the stack hold. The missing ones
  // are passed as null pointers instead, which a program can test: the call
  // always carries at least kPaddedArguments. Extra arguments are harmless
  // in the C calling convention, where the caller removes them. Only the
  // slots past the caller's arguments are cleared, and a call of up to
  // kPaddedArguments uses a list of that size.
  constexpr int kPaddedArguments = 16;
  if (argc < 0) argc = 0;
  if (argc > kMaxSymbolArguments) argc = kMaxSymbolArguments;
  if (argc <= kPaddedArguments) {
    void* padded[kPaddedArguments];
    for (int i = 0; i < argc; ++i) padded[i] = argv[i];
    for (int i = argc; i < kPaddedArguments; ++i) padded[i] = nullptr;
    return call_arity<kPaddedArguments>(symbol, padded);
  }
  void* padded[kMaxSymbolArguments];
  for (int i = 0; i < argc; ++i) padded[i] = argv[i];
  for (int i = argc; i < kMaxSymbolArguments; ++i) padded[i] = nullptr;
  return call_arity<kMaxSymbolArguments>(symbol, padded);
}

}  // namespace veltrano::runtime
