// Ends this process when the process that started it dies, however that one
// dies: the started process reads a pipe its parent holds open and never
// writes to, and when the parent is gone the kernel closes the parent's end
// and the read returns end-of-file. A thread of its own does the reading,
// so a long call on the script thread does not delay the end.
#ifndef LATLONG_IBL_RUNTIME_LIFELINE_H
#define LATLONG_IBL_RUNTIME_LIFELINE_H

namespace ibl {

// Watches file descriptor `fd` on a new thread and kills this process with
// SIGKILL at its end-of-file or error, unless untie() came first. Returns
// whether it watches: only a pipe or socket is watched (a terminal or a
// file says nothing about the parent), and only on POSIX systems.
bool tieToParent(int fd);

// Lets the process end on its own from now on: a later end-of-file is
// ignored.
void untie();

}  // namespace ibl

#endif
