// Calling an exported program symbol with a run-time argument list.
//
// A program exported by a library takes its arguments as fixed pointer
// parameters, int NAME(void*, void*, ...), the way COBOL and C callers call
// it. The run-time knows the count only when the call is made, so it picks
// the function type of that arity.
#ifndef VELTRANO_PLATFORM_RUNTIME_SYMBOL_CALL_H_
#define VELTRANO_PLATFORM_RUNTIME_SYMBOL_CALL_H_

namespace veltrano::runtime {

// The most arguments a call may pass to an exported symbol.
inline constexpr int kMaxSymbolArguments = 32;

// Calls symbol with argv[0..argc-1], followed by null pointers up to at
// least 16 arguments, so a program called with too few arguments finds null
// in the missing ones; argc above kMaxSymbolArguments passes the first
// kMaxSymbolArguments.
int call_symbol(void* symbol, int argc, void** argv);

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_SYMBOL_CALL_H_
