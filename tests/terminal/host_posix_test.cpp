// Whether standard error is a terminal, asked of the descriptor itself: a pseudo-terminal is one,
// a pipe is none, whatever standard output is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "terminal/host.h"

namespace vx {
namespace {

// Standard output and error put on the given descriptors while `standardErrorIsTerminal` is
// asked, and back afterwards (before any check reports).
bool askedWith(int outFd, int errFd) {
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  const bool answer = standardErrorIsTerminal();
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);
  return answer;
}

TEST(Host, StandardErrorIsTerminalOnlyOnATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);

  EXPECT_TRUE(askedWith(pipeEnds[1], terminal));
  EXPECT_FALSE(askedWith(terminal, pipeEnds[1]));

  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace vx
