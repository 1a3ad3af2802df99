// Vertical lookup weights that keep the mean radiance.
//
// A lookup between the centres of rows i and i + 1 of an equirectangular
// level weighs row i + 1 by g(t) = t + c t (1 - t), t the fraction of the
// way in theta. With c = 0 (plain linear weights) every row is counted in
// proportion to the theta-length it spans, not its solid angle: rows at the
// poles gain, the others lose a factor sin(d/2)/(d/2) for rows d apart,
// which on coarse levels amounts to percents. c is chosen per pair so that
// the share of the pair's interval given to row i is exactly the solid angle
// between its centre and the row edge; then each row's weight integrates to
// its texel solid angle and the lookup keeps the level's mean exactly.
#ifndef LATLONG_IBL_LIGHTING_ROW_BEND_H
#define LATLONG_IBL_LIGHTING_ROW_BEND_H

#include <cstdint>
#include <vector>

namespace ibl::lighting {

// c for each of the height - 1 pairs of neighbouring rows.
std::vector<float> rowBends(int32_t height);

}  // namespace ibl::lighting

#endif
