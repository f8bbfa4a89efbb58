// VELTRANO_EXPORT marks what a Veltrano shared library shows to its callers
// (the record manager's _BTRV, the suite's start-up, the module's programs);
// every library is built with everything else hidden.
//
// ELF: default visibility. Windows: __declspec(dllexport) while the library
// that defines the entry is compiled (its target defines
// VELTRANO_COMPILE_LIBRARY), __declspec(dllimport) for its callers. A build
// that links the layers statically defines VELTRANO_STATIC_LIBRARY, and the
// macro marks nothing.
#ifndef VELTRANO_EXPORT_H_
#define VELTRANO_EXPORT_H_

#if !defined(VELTRANO_EXPORT)

#if defined(VELTRANO_STATIC_LIBRARY)
#define VELTRANO_EXPORT
#elif defined(_WIN32)
#if defined(VELTRANO_COMPILE_LIBRARY)
#define VELTRANO_EXPORT __declspec(dllexport)
#else
#define VELTRANO_EXPORT __declspec(dllimport)
#endif  // defined(VELTRANO_COMPILE_LIBRARY)
#else
#define VELTRANO_EXPORT __attribute__((visibility("default")))
#endif

#endif  // !defined(VELTRANO_EXPORT)

#endif  // VELTRANO_EXPORT_H_
