/*
 * Formats a printf-style message to standard output and flushes it immediately.
 */
#include "output.h"

#include <cstdarg>
#include <cstdio>

namespace ibl {

void printLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

}  // namespace ibl
