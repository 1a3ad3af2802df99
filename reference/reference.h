// The literal build's public surface: the same six calls as the module's
// (core/latlong_ibl.h), in namespace ibl::reference, for the bindings and for
// the tests that compare the two.
#ifndef LATLONG_IBL_REFERENCE_REFERENCE_H
#define LATLONG_IBL_REFERENCE_REFERENCE_H

#include "envmap.h"   // renderTestPattern
#include "filters.h"  // prefilterSpecular, convolveDiffuse, reduceLevel, extractCubeFace
#include "sh9.h"      // calcSh9

#endif
