// Every printed line is flushed at once, also when standard output is a
// fully buffered pipe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/output.h"

namespace {

// Runs `print` in a child whose stdout is a fully buffered pipe and which
// then leaves with _exit, which discards whatever stdio still buffers.
std::string printedBeforeExit(void (*print)()) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    print();
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

TEST(PrintLine, EachLineReachesAFullyBufferedPipe) {
  EXPECT_EQ(printedBeforeExit([] { ibl::printLine("y=%d %f%%\n", 3, 75.0); }), "y=3 75.000000%\n");
  EXPECT_EQ(printedBeforeExit([] {
              ibl::printLine("complete!\n");
              ibl::printLine("image buffer size [%d] too small! should %lld\n", 95, 96LL);
            }),
            "complete!\nimage buffer size [95] too small! should 96\n");
}

}  // namespace
