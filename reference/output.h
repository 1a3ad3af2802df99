// Every line the module prints goes through here: printf to standard output,
// then a flush so that progress shows at once even when stdout is a pipe.
#ifndef LATLONG_IBL_REFERENCE_OUTPUT_H
#define LATLONG_IBL_REFERENCE_OUTPUT_H

namespace ibl {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void printLine(const char* format, ...);

}  // namespace ibl

#endif
