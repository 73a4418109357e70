#pragma once

namespace ms
{
// The chain works in chunks of at most this many samples; its stack buffers are sized for it.
inline constexpr int kMaxChunk = 512;
} // namespace ms
