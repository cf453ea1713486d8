#pragma once
// The bar morph's progress curve: the cubic Bézier through (0.18, 0.88) and
// (0.24, 1.0), solved for x by 14 halvings.
namespace native_runtime::file_search {

// Progress in [0, 1] at normalised time `x` in [0, 1].
double bar_morph_progress(double x);

}  // namespace native_runtime::file_search
