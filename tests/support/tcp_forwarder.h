// TcpForwarder: a path to a server on loopback that a test can freeze or
// cut in the middle of a call, as a network path or a machine is lost:
// a child process accepts on 127.0.0.1 (a port of its own) and forwards
// each connection to 127.0.0.1:target, byte for byte, both ways.
//   freeze()  SIGSTOP of the child: nothing passes, nothing is closed, and
//             the kernel still acknowledges what reaches the sockets (as a
//             frozen path or machine looks to its peers); thaw() goes on.
//   cut()     the child stops forwarding for good, keeping every socket
//             open: no reset, no end of stream, ever (a machine cut off).
// The child ends with the forwarder (SIGKILL), or when its parent dies.
// Linux only, as the tests of a server are.
#ifndef VELTRANO_TESTS_SUPPORT_TCP_FORWARDER_H_
#define VELTRANO_TESTS_SUPPORT_TCP_FORWARDER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace veltrano::testing {

class TcpForwarder {
 public:
  explicit TcpForwarder(int target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0)
      std::abort();
    socklen_t size = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      forward(target_port);
      ::_exit(0);
    }
    ::close(listener_);
  }
  ~TcpForwarder() {
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  int port() const { return port_; }
  void freeze() const { ::kill(pid_, SIGSTOP); }
  void thaw() const { ::kill(pid_, SIGCONT); }
  void cut() const { ::kill(pid_, SIGUSR1); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  static inline volatile sig_atomic_t cut_ = 0;

  // The child's loop: accept, and copy what either side sends to the other.
  [[noreturn]] void forward(int target_port) {
    struct sigaction on_cut = {};
    on_cut.sa_handler = [](int) { cut_ = 1; };
    ::sigaction(SIGUSR1, &on_cut, nullptr);
    std::vector<int> ends;  // pairs: ends[2k] and ends[2k+1] forward to each other
    char buffer[65536];
    for (;;) {
      if (cut_) {
        for (;;) ::pause();  // every socket stays open, nothing passes
      }
      std::vector<pollfd> fds;
      fds.push_back({listener_, POLLIN, 0});
      for (int fd : ends) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // a signal: cut_ is looked at
      if (cut_) continue;
      if (fds[0].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a = loopback(target_port);
          if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ends.push_back(client);
            ends.push_back(server);
          } else {
            ::close(client);
            if (server >= 0) ::close(server);
          }
        }
      }
      std::vector<int> closed;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const std::size_t at = i - 1;
        const int from = ends[at], to = ends[at ^ 1];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0) {
          closed.push_back(static_cast<int>(at & ~std::size_t{1}));
          continue;
        }
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
          if (w <= 0) break;
          done += w;
        }
      }
      // An end that closed closes its pair, as the path would.
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        const std::size_t at = static_cast<std::size_t>(*it);
        if (at + 1 >= ends.size() || ends[at] < 0) continue;
        ::close(ends[at]);
        ::close(ends[at + 1]);
        ends[at] = ends[at + 1] = -1;
      }
      std::vector<int> open;
      for (std::size_t k = 0; k + 1 < ends.size(); k += 2) {
        if (ends[k] >= 0) {
          open.push_back(ends[k]);
          open.push_back(ends[k + 1]);
        }
      }
      ends.swap(open);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_TCP_FORWARDER_H_
