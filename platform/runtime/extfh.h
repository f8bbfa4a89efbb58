// EXTFH, the run-time's keyed-file handler, as a built-in program:
// EXTFH(operation code, file-control block), both by reference. The codes,
// the block's layout and the file statuses are in include/veltrano/extfh.h.
//
// Open files live in a process-wide table; the block holds only a handle
// number into it, so a damaged or stale block can reach no memory of the
// handler: an unknown handle is a file that is not open.
#ifndef VELTRANO_PLATFORM_RUNTIME_EXTFH_H_
#define VELTRANO_PLATFORM_RUNTIME_EXTFH_H_

namespace veltrano::runtime {

// The (argc, argv) program. Without a block (argc < 2 or a null block) it
// does nothing and returns 1; otherwise it sets the block's file status and
// returns 0 for a status of class 0 or 1, else 1. Never throws.
int extfh_program(int argc, void** argv);

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_EXTFH_H_
