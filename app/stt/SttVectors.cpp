/*
 * Computes dot product, cosine similarity and unit length for float vectors, accumulating in
 * double to limit rounding error.
 */
#include "stt/SttVectors.h"

#include <cmath>

namespace norvash {

double _dot(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += double(a[i]) * double(b[i]);
    return sum;
}

double _cos(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return 0;
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i];
        const double y = b[i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    const double denominator = std::sqrt(aa * bb);
    // An all-zero or empty vector ends up here; dividing would give NaN.
    if (denominator == 0)
        return 0;
    return ab / denominator;
}

std::vector<float> _unit(const std::vector<float> &v)
{
    double squares = 0;
    for (const float x : v)
        squares += double(x) * double(x);
    const double norm = std::sqrt(squares);
    // Covers empty and all-zero input, so the result is not guaranteed to have length 1. Otherwise
    // (3, 4) has norm 5 and becomes (0.6, 0.8).
    if (norm == 0)
        return v;
    std::vector<float> unit(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        unit[i] = float(double(v[i]) / norm);
    return unit;
}

} // namespace norvash
