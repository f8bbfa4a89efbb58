// The two signals by which POSIX ends a process that makes a file grow past
// what it may have, and how this layer keeps them from doing so.
//
// FileSizeSignalHeld: the signal of a growth past the file-size limit of the
// process (RLIMIT_FSIZE, `ulimit -f`). POSIX raises SIGXFSZ at a write, an
// allocation or an extension that would pass the limit, and the default
// action of that signal ends the process; the call fails with EFBIG all the
// same when the signal does not end it. For as long as one of these lives,
// the calling thread holds the signal back; one that a growth raised
// meanwhile is then taken off before the thread's mask is given back as it
// was, so that the limit answers an error (kFileTooLarge, which callers
// answer as a full disk: 18) and nothing of the caller's own handling of the
// signal changes. Holding it costs two system calls (about 0.3 us here, as
// much as one getrlimit() to see whether there is a limit at all).
//
// Every growth through this layer holds it by itself (File::write_at,
// append, truncate, allocate). Code that makes a file grow by other means
// holds it around that code: a library's own writes (LMDB's commits,
// creations and copies), the C++ library's streams and file copies,
// standard output redirected to a file.
//
// run_mapped_stores: the signal of a store into a page of a mapped file
// that is no longer in the file (another process cut the file short under
// the mapping), which POSIX answers with SIGBUS, and whose default action
// ends the process. The stores run where such a fault answers an error
// instead: the first use installs a handler of SIGBUS that jumps back out of
// a fault of the thread's guarded stores, and hands every other SIGBUS on to
// what the process had before (its own handler, or the default action,
// which ends it as it would have).
//
// Windows has neither signal: a write past what a file may have fails with
// an error of the write or extension call, and the system refuses to cut a
// file short while a view of it is mapped, so no page of a view leaves its
// file; there both do nothing but what they wrap.
//
// Thread safety: both act on the calling thread alone.
#ifndef VELTRANO_PLATFORM_OS_FILE_SIZE_SIGNAL_H_
#define VELTRANO_PLATFORM_OS_FILE_SIZE_SIGNAL_H_

#include "platform/os/status.h"

namespace veltrano::os {

class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld();
  ~FileSizeSignalHeld();
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  // The writes all succeeded, so none of them went past the limit: nothing
  // is looked for when the signal is given back.
  void wrote_all() { may_have_raised_ = false; }

 private:
  bool held_ = false;
  bool may_have_raised_ = true;
};

// Runs stores(context), which loads from and stores into bytes of regions
// mapped by File::map. Answers kIoError, without ending the process, when a
// page it touches is no longer in the file; stores is then left where the
// fault met it. REQUIRES: stores takes no lock, allocates nothing and calls
// nothing that must not be left half-way. Calls may nest.
Status run_mapped_stores(void (*stores)(void* context), void* context);

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_FILE_SIZE_SIGNAL_H_
