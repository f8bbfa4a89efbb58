// The signal of a write past the file-size limit, held back around LMDB's
// writes. POSIX raises SIGXFSZ at such a write, whose default action ends the
// process; the write fails with EFBIG all the same when the signal does not
// end it. For as long as one of these lives, the calling thread (the one
// LMDB writes from) holds the signal back; one that the library's own writes
// raised is then taken off before the thread's mask is given back as it
// was, so that the limit answers 18 and nothing of the caller's signal
// handling changes. Holding it costs two system calls (about 0.3 µs here, as
// much as one getrlimit() to see whether there is a limit at all).
// Windows has no such signal: there this does nothing
// (file_size_signal_windows.cc).
#ifndef VELTRANO_PLATFORM_RECMAN_FILE_SIZE_SIGNAL_H_
#define VELTRANO_PLATFORM_RECMAN_FILE_SIZE_SIGNAL_H_

namespace veltrano::recman {

class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld();
  ~FileSizeSignalHeld();
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  // The writes all succeeded, so none of them went past the limit.
  void wrote_all() { may_have_raised_ = false; }

 private:
  bool held_ = false;
  bool may_have_raised_ = true;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_FILE_SIZE_SIGNAL_H_
