#include "symbol_call.h"

#include <array>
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

template <std::size_t... N>
constexpr auto make_table(std::index_sequence<N...>) {
  return std::array<int (*)(void*, void**), sizeof...(N)>{&call_arity<N>...};
}

constexpr auto kCallers = make_table(std::make_index_sequence<kMaxSymbolArguments + 1>{});

}  // namespace

int call_symbol(void* symbol, int argc, void** argv) {
  // A caller that passes fewer arguments than the program takes would leave
  // it reading whatever the registers and the stack hold. The missing ones
  // are passed as null pointers instead, which a program can test: the call
  // always carries at least kPaddedArguments. Extra arguments are harmless
  // in the C calling convention, where the caller removes them.
  constexpr int kPaddedArguments = 16;
  std::array<void*, kMaxSymbolArguments> padded{};
  if (argc < 0) argc = 0;
  if (argc > kMaxSymbolArguments) argc = kMaxSymbolArguments;
  for (int i = 0; i < argc; ++i) padded[static_cast<std::size_t>(i)] = argv[i];
  int count = argc <= kPaddedArguments ? kPaddedArguments : kMaxSymbolArguments;
  return kCallers[static_cast<std::size_t>(count)](symbol, padded.data());
}

}  // namespace veltrano::runtime
