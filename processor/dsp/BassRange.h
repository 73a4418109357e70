#pragma once

#include <algorithm>

namespace ms
{
// The range the Bassfokus works on for its two edge settings, and what its panel shades. The
// edges are kept apart (the lower at most 0.8 × the upper, the upper at least 1.25 × the
// lower), so crossed settings still give a range.
struct BassRange
{
    float lo = 30.0f;
    float hi = 120.0f;
};

inline BassRange bassRange(float lo, float hi) noexcept
{
    return { std::min(lo, 0.8f * hi), std::max(hi, 1.25f * lo) };
}
} // namespace ms
