#include "platform/recman/file_size_signal.h"

namespace veltrano::recman {

// A write past a file's limit fails with an error: nothing to hold back.
FileSizeSignalHeld::FileSizeSignalHeld() = default;
FileSizeSignalHeld::~FileSizeSignalHeld() = default;

}  // namespace veltrano::recman
