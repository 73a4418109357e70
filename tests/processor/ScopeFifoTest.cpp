/*
 * Pushes numbered samples through the ring buffer and checks that they come out complete and in
 * order, once with nobody reading until it is full and once with a read after each push. Both
 * tests drain it through readAll, on a single thread.
 */
#include "ui/ScopeFifo.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace
{
    template <int N>
    std::vector<std::vector<float>> readAll(ScopeFifo<N>& f)
    {
        std::vector<std::vector<float>> out((size_t) N);
        int s1, n1, s2, n2;
        // The unread samples may wrap past the end of the storage, so they come as two runs, the
        // second often empty. All channels share these positions, and the space is released once,
        // after the last channel is copied.
        f.fifo.prepareToRead(f.fifo.getNumReady(), s1, n1, s2, n2);
        for (int c = 0; c < N; ++c)
        {
            out[(size_t) c].insert(out[(size_t) c].end(), f.data[c] + s1, f.data[c] + s1 + n1);
            out[(size_t) c].insert(out[(size_t) c].end(), f.data[c] + s2, f.data[c] + s2 + n2);
        }
        f.fifo.finishedRead(n1 + n2);
        return out;
    }
}

TEST(ScopeFifo, AStalledReaderLosesOnlyWhatDoesNotFitAndNeverUnreadSamples)
{
    auto fifo = std::make_unique<ScopeFifo<1>>();
    std::vector<float> chunk(512);
    int written = 0;
    for (int round = 0; round < 70; ++round)
    {
        std::iota(chunk.begin(), chunk.end(), (float) written);
        const float* channels[1] = { chunk.data() };
        fifo->push(channels, 512);
        written += 512;
    }

    // The 70 pushes offer 35,840 samples. After 63 of them 32,256 are stored, so the 64th keeps
    // 511 of its 512 and the rest are lost.
    EXPECT_EQ(fifo->fifo.getNumReady(), 32767);
    const auto got = readAll(*fifo);
    ASSERT_EQ(got[0].size(), 32767u);
    for (size_t i = 0; i < got[0].size(); ++i)
        ASSERT_EQ(got[0][i], (float) i);
}

TEST(ScopeFifo, StereoSamplesKeepTheirOrderAcrossTheWrap)
{
    auto fifo = std::make_unique<ScopeFifo<2>>();
    std::vector<float> left(500), right(500);
    float next = 0.0f;
    // In all 100,000 samples per channel pass through, several times the capacity, so some pushes
    // straddle the end. The negated right channel would reveal swapped channels.
    for (int round = 0; round < 200; ++round)
    {
        for (size_t i = 0; i < 500; ++i)
        {
            left[i] = next;
            right[i] = -next;
            next += 1.0f;
        }
        const float* channels[2] = { left.data(), right.data() };
        fifo->push(channels, 500);

        const auto got = readAll(*fifo);
        ASSERT_EQ(got[0].size(), 500u);
        for (size_t i = 0; i < 500; ++i)
        {
            ASSERT_EQ(got[0][i], left[i]);
            ASSERT_EQ(got[1][i], right[i]);
        }
    }
}
