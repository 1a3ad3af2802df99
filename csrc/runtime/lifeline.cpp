/*
 * A detached thread blocks in poll() on the descriptor and, when that ends, kills the process if
 * the tied flag is still set; untie() only clears the flag, leaving the thread waiting.
 */
#include "runtime/lifeline.h"

#include <atomic>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ibl {

namespace {
std::atomic<bool> tied{false};
std::atomic<bool> watching{false};
}  // namespace

#if defined(_WIN32)

bool tieToParent(int) { return false; }

#else

namespace {

void watch(int fd) {
  char buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up can arrive together with POLLIN while bytes are still buffered, so they are
    // drained until read() returns 0.
    if (ready > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) continue;  // the parent writes nothing; were it to, read on
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    }
    // End-of-file, a hang-up or an error: the parent is gone.
    if (tied.load()) kill(getpid(), SIGKILL);
    return;
  }
}

}  // namespace

bool tieToParent(int fd) {
  struct stat s;
  if (fstat(fd, &s) != 0 || !(S_ISFIFO(s.st_mode) || S_ISSOCK(s.st_mode))) return false;
  // Set before the thread starts, so an end-of-file already waiting finds it true.
  tied.store(true);
  // With watching already set, the call starts no second thread; setting tied again cancels an
  // earlier untie().
  if (watching.exchange(true)) return true;
  try {
    std::thread(watch, fd).detach();
  } catch (const std::system_error&) {
    watching.store(false);
    tied.store(false);
    return false;
  }
  return true;
}

#endif

void untie() { tied.store(false); }

}  // namespace ibl
