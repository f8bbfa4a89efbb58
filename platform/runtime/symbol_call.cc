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
  if (argc < 0) argc = 0;
  if (argc > kMaxSymbolArguments) argc = kMaxSymbolArguments;
  return kCallers[static_cast<std::size_t>(argc)](symbol, argv);
}

}  // namespace veltrano::runtime
