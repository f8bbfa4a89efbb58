// Marks the module's program entry points: C linkage and visible outside the
// library, which is built with every other symbol hidden.
#ifndef VELTRANO_MODULE_FRAME_EXPORT_H_
#define VELTRANO_MODULE_FRAME_EXPORT_H_

#define VELTRANO_PROGRAM extern "C" __attribute__((visibility("default")))

#endif  // VELTRANO_MODULE_FRAME_EXPORT_H_
