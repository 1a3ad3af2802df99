// Every line the module prints goes through here: printf to standard output,
// then a flush so that progress shows at once even when stdout is a pipe.
// Shared with the literal build, so both print the same lines.
#ifndef LATLONG_IBL_CORE_OUTPUT_H
#define LATLONG_IBL_CORE_OUTPUT_H

#include <cstdint>

namespace ibl {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void printLine(const char* format, ...);

// The progress line of row y of an image `height` rows tall: "y=<row> <percent>%".
void printRowProgress(int32_t y, int32_t height);

}  // namespace ibl

#endif
