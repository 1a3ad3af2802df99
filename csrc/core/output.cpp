/*
 * Formats each line straight to stdout and flushes it; progress counts from row 0, so row 3 of 4
 * prints 75.000000%.
 */
#include "core/output.h"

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

void printRowProgress(int32_t y, int32_t height) {
  float percent = static_cast<float>(y) * 100.0f / static_cast<float>(height);
  printLine("y=%d %f%%\n", y, static_cast<double>(percent));
}

}  // namespace ibl
