/*
 * Turns elapsed time into eased progress by bisecting curve_x for the parameter, then reading
 * curve_y there.
 */
#include "native_runtime/file_search/windows/bar_easing.h"

namespace native_runtime::file_search {
namespace {

double curve_x(double u) { return 0.54 * (1 - u) * (1 - u) * u + 0.72 * (1 - u) * u * u + u * u * u; }
double curve_y(double u) { return 2.64 * (1 - u) * (1 - u) * u + 3 * (1 - u) * u * u + u * u * u; }

}  // namespace

double bar_morph_progress(double x) {
  double lo = 0;
  double hi = 1;
  for (int i = 0; i < 14; ++i) {
    const double m = (lo + hi) / 2;
    // Bisection works because curve_x only rises over 0..1; the ends come out approximate, not
    // exact.
    if (x > curve_x(m)) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return curve_y((lo + hi) / 2);
}

}  // namespace native_runtime::file_search
