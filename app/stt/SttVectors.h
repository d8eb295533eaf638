#pragma once

#include <vector>

namespace norvash {

// Vector arithmetic of speaker labelling: float vectors, sums and products in
// double. Vectors of different lengths (a teacher vector from another
// embedding model) have no similarity: both functions give 0 for them.

// Σ a[i] × b[i].
double _dot(const std::vector<float> &a, const std::vector<float> &b);
// dot(a, b) ÷ √(|a|² × |b|²); 0 when the denominator is 0.
double _cos(const std::vector<float> &a, const std::vector<float> &b);
// v divided by its Euclidean norm; v itself when the norm is 0.
std::vector<float> _unit(const std::vector<float> &v);

} // namespace norvash
