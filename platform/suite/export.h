// What libveltrano-suite.so exports: the installation's start-up and the C++
// interface that the veltrano tool builds on. Everything else stays inside.
#ifndef VELTRANO_PLATFORM_SUITE_EXPORT_H_
#define VELTRANO_PLATFORM_SUITE_EXPORT_H_

#define VELTRANO_SUITE_API __attribute__((visibility("default")))

#endif  // VELTRANO_PLATFORM_SUITE_EXPORT_H_
