// An operator's request to stop a command that runs until asked (a log
// followed as it grows): SIGINT (Ctrl-C) or SIGTERM on POSIX, Ctrl-C, Ctrl-
// Break or the console closing on Windows.
//
// While a StopRequest lives, those signals no longer end the process: they
// mark the request, and the command ends its loop, flushes what it wrote and
// exits as it would at any other end. The handlers before it are put back
// when it goes. One at a time in a process.
//
// Thread safety: requested() and wait() from any thread.
#ifndef VELTRANO_PLATFORM_OS_STOP_REQUEST_H_
#define VELTRANO_PLATFORM_OS_STOP_REQUEST_H_

namespace veltrano::os {

class StopRequest {
 public:
  StopRequest();
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Whether a stop was asked for.
  bool requested() const;
  // Waits up to milliseconds, less when a stop is asked for meanwhile;
  // answers requested().
  bool wait(int milliseconds) const;
};

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_STOP_REQUEST_H_
