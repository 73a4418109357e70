#include "processor/dsp/EqBandRunner.h"

#include "processor/dsp/DspMath.h"

#include "processor/dsp/BellSeries.h"
#include "processor/dsp/StereoPair.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Settings glide in 16-sample sub-blocks so that automation never clicks, a band fades in and
// out over 64 samples, bells and shelves can follow the level of their own range, and each
// band acts on one of five channel placements.

namespace
{
    constexpr int kSubBlock = 16;
    constexpr float kGlide = 0.3f;
    constexpr float kFadeStep = 0.25f;
    constexpr double kSqrt2 = 1.41421356;

    void clearFilterMemory(eq::BandRunner& band)
    {
        std::memset(band.sectionState, 0, sizeof(band.sectionState));
    }

    void clearAllMemory(eq::BandRunner& band)
    {
        clearFilterMemory(band);
        std::memset(band.detectorState, 0, sizeof(band.detectorState));
        band.envelope = 0.0;
        band.dynamicDb = 0.0f;
    }

    // 30 % of the remaining distance per sub-block, in log frequency and log Q. A value that has
    // arrived stays put (exp of its own log is the same float), so it is not recomputed.
    float glideLog(float current, float target)
    {
        if (current == target)
            return current;
        const double c = std::log((double) current);
        return (float) std::exp(c + (double) kGlide * (std::log((double) target) - c));
    }

    void glide(eq::BandRunner& band)
    {
        auto& c = band.current;
        const auto& t = band.target;

        c.freq = glideLog(c.freq, t.freq);
        c.q = glideLog(c.q, t.q);
        if (c.gain != t.gain)
            c.gain += kGlide * (t.gain - c.gain);

        c.type = t.type;
        c.slope = t.slope;
        c.range = t.range;
        c.thresh = t.thresh;
        c.attack = t.attack;
        c.release = t.release;

        // A new placement feeds the filters another signal: their memory would not fit it.
        if (t.place != c.place)
        {
            clearFilterMemory(band);
            c.place = t.place;
        }
    }

    // Level in the band's own range: a band-pass for a bell, a low-pass for a low shelf and a
    // high-pass for a high shelf, followed by a peak envelope. Reads the sub-block as it enters
    // the band, so the gain reacts within the same 16 samples.
    template <typename Input>
    double followLevel(const eq::Section& detector, double* state, double envelope,
                       double attack, double release, int n, Input input)
    {
        for (int j = 0; j < n; ++j)
        {
            const double a = std::abs(eq::tickSvf(detector, state[0], state[1], input(j)));
            const double coefficient = envelope < a ? attack : release;
            envelope = a + coefficient * (envelope - a);
        }
        return envelope;
    }

    void refreshDetector(eq::BandRunner& band)
    {
        const auto& c = band.current;
        const double fs = band.sampleRate;

        // The detector and the envelope coefficients are pure functions of these settings: a
        // band at rest keeps them instead of a tangent and two exponentials per sub-block.
        if (! band.detectorValid || c.freq != band.detectorFreq || c.q != band.detectorQ || c.type != band.detectorType)
        {
            const double fd = c.freq < 10.0f ? 10.0 : std::min((double) c.freq, 0.49 * fs);
            const double g = std::tan(ms::kPi * fd / fs);
            const double k = c.type == eq::kBell ? 1.0 / std::clamp((double) c.q, 0.1, 40.0) : kSqrt2;

            double m0 = 0.0, m1 = k, m2 = 0.0;                                    // bell: the band-pass
            switch (c.type)
            {
                case eq::kLowShelf: m1 = 0.0; m2 = 1.0; break;                  // the low-pass
                case eq::kHighShelf: m0 = 1.0; m1 = -kSqrt2; m2 = -1.0; break;  // the high-pass
                default: break;
            }
            band.detector = eq::svfSection(g, k, m0, m1, m2);
            band.detectorFreq = c.freq;
            band.detectorQ = c.q;
            band.detectorType = c.type;
        }

        if (! band.detectorValid || c.attack != band.detectorAttackMs || c.release != band.detectorReleaseMs)
        {
            band.detectorAttack = std::exp(-1.0 / (std::max((double) c.attack, 0.1) * 0.001 * fs));
            band.detectorRelease = std::exp(-1.0 / (std::max((double) c.release, 1.0) * 0.001 * fs));
            band.detectorAttackMs = c.attack;
            band.detectorReleaseMs = c.release;
        }
        band.detectorValid = true;
    }

    // The stereo level detector: one per channel, the louder one leads; its states and
    // envelope in registers over a stretch.
    struct StereoDetector
    {
        const ms::PairSection c;
        ms::StereoPair ic1, ic2;
        const double attack, release;
        double envelope;

        explicit StereoDetector(const eq::BandRunner& band) noexcept
            : c(band.detector),
              ic1(ms::stereoPair(band.detectorState[0], band.detectorState[2])),
              ic2(ms::stereoPair(band.detectorState[1], band.detectorState[3])),
              attack(band.detectorAttack), release(band.detectorRelease), envelope(band.envelope)
        {
        }

        void step(ms::StereoPair x) noexcept
        {
            const ms::StereoPair y = ms::tickPair(c, ic1, ic2, x);
            const double a = std::max(std::abs(y[0]), std::abs(y[1]));
            const double coefficient = envelope < a ? attack : release;
            envelope = a + coefficient * (envelope - a);
        }

        void store(eq::BandRunner& band) const noexcept
        {
            double* st = band.detectorState;
            st[0] = ic1[0];
            st[1] = ic2[0];
            st[2] = ic1[1];
            st[3] = ic2[1];
            band.envelope = envelope;
        }
    };

    void setLevel(eq::BandRunner& band)
    {
        band.levelDb = (float) ms::gainToDb(std::max(band.envelope, 1e-7));
    }

    void detectLevel(eq::BandRunner& band, const float* left, const float* right, int n)
    {
        const auto& c = band.current;
        refreshDetector(band);

        const eq::Section detector = band.detector;
        const double attack = band.detectorAttack;
        const double release = band.detectorRelease;

        double* st = band.detectorState;
        double envelope = band.envelope;

        switch (c.place)
        {
            case eq::kLeft:
                envelope = followLevel(detector, st, envelope, attack, release, n,
                                       [left](int j) { return (double) left[j]; });
                break;
            case eq::kRight:
                envelope = followLevel(detector, st, envelope, attack, release, n,
                                       [right](int j) { return (double) right[j]; });
                break;
            case eq::kMid:
                envelope = followLevel(detector, st, envelope, attack, release, n,
                                       [left, right](int j) { return ((double) left[j] + right[j]) * 0.5; });
                break;
            case eq::kSide:
                envelope = followLevel(detector, st, envelope, attack, release, n,
                                       [left, right](int j) { return ((double) left[j] - right[j]) * 0.5; });
                break;
            default:
            {
                StereoDetector stereo(band);
                for (int j = 0; j < n; ++j)
                    stereo.step(ms::stereoPair(left[j], right[j]));
                stereo.store(band);
                setLevel(band);
                return;
            }
        }

        band.envelope = envelope;
        setLevel(band);
    }

    // The offset the band's level asks for now (dynamic bells and shelves), or the decaying
    // remainder of one (static bands).
    bool followsLevel(const eq::BandRunner& band)
    {
        const auto& c = band.current;
        const bool shapesGain = c.type == eq::kBell || c.type == eq::kLowShelf || c.type == eq::kHighShelf;
        return shapesGain && std::abs(c.range) >= 0.01f;
    }

    float gainOffset(eq::BandRunner& band, const float* left, const float* right, int n, bool detected)
    {
        const auto& c = band.current;
        const bool shapesGain = c.type == eq::kBell || c.type == eq::kLowShelf || c.type == eq::kHighShelf;

        if (followsLevel(band))
        {
            if (! detected)
                detectLevel(band, left, right, n);
            const float amount = std::min(0.75f * std::max(band.levelDb - c.thresh, 0.0f), std::abs(c.range));
            band.dynamicDb = c.range < 0.0f ? -amount : amount;
            return band.dynamicDb;
        }

        band.dynamicDb += kGlide * (0.0f - band.dynamicDb);
        band.levelDb = -120.0f;
        return shapesGain ? band.dynamicDb : 0.0f;
    }

    void designBand(eq::BandRunner& band, float gainDb)
    {
        const auto& c = band.current;
        const auto& d = band.designedFrom;

        // The design is a pure function of these: a band at rest keeps its coefficients.
        if (band.designValid && gainDb == band.designedGainDb && c.type == d.type && c.freq == d.freq
            && c.q == d.q && c.slope == d.slope)
            return;

        // A dynamic band is redesigned at a new gain every sub-block, on the same frequency.
        if (! band.designTangentValid || c.freq != band.designTangentFreq)
        {
            band.designTangent = eq::designTangent(c.freq, band.sampleRate);
            band.designTangentFreq = c.freq;
            band.designTangentValid = true;
        }
        band.cascade = eq::design(c, gainDb, band.sampleRate, band.designTangent);
        band.designedFrom = c;
        band.designedGainDb = gainDb;
        band.designValid = true;
    }

    // One channel section by section over a sub-block: the arithmetic of eq::tick per
    // sample, with each section's coefficients and states held outside the sample loop.
    void filterMono(const eq::Cascade& cascade, double* state, double* y, int n)
    {
        for (int i = 0; i < cascade.count; ++i)
        {
            const eq::Section& s = cascade.sections[(size_t) i];
            double* st = state + 2 * i;

            if (s.onePole)
            {
                const double coeff = s.onePoleCoeff;
                double z = st[0];
                if (s.highPass)
                {
                    for (int j = 0; j < n; ++j)
                    {
                        const double v = (y[j] - z) * coeff;
                        const double lp = v + z;
                        z = lp + v;
                        y[j] = y[j] - lp;
                    }
                }
                else
                {
                    for (int j = 0; j < n; ++j)
                    {
                        const double v = (y[j] - z) * coeff;
                        const double lp = v + z;
                        z = lp + v;
                        y[j] = lp;
                    }
                }
                st[0] = z;
            }
            else
            {
                const eq::Section c = s;
                double ic1 = st[0], ic2 = st[1];
                for (int j = 0; j < n; ++j)
                    y[j] = eq::tickSvf(c, ic1, ic2, y[j]);
                st[0] = ic1;
                st[1] = ic2;
            }
        }
    }

    // Runs one sub-block through the cascade on the band's placement, mixing the filtered and
    // the incoming signal by the fade, which moves linearly from `from` to `to`.
    void filterSubBlock(eq::BandRunner& band, float* left, float* right, int n, float from, float to)
    {
        n = std::min(n, kSubBlock);
        const eq::Cascade& cascade = band.cascade;
        double* stateLeft = band.sectionState;
        double* stateRight = band.sectionState + 8;
        const double start = from;
        const double step = ((double) to - from) / n;

        switch (band.current.place)
        {
            case eq::kLeft:
            case eq::kRight:
            {
                float* io = band.current.place == eq::kLeft ? left : right;
                double y[kSubBlock];
                for (int j = 0; j < n; ++j)
                    y[j] = io[j];
                filterMono(cascade, band.current.place == eq::kLeft ? stateLeft : stateRight, y, n);
                for (int j = 0; j < n; ++j)
                {
                    const double f = start + (j + 1) * step;
                    const double x = io[j];
                    io[j] = (float) (x + f * (y[j] - x));
                }
                break;
            }

            case eq::kMid:
            case eq::kSide:
            {
                // The mid or the side signal through the cascade, the other one as it came.
                const bool onMid = band.current.place == eq::kMid;
                double m[kSubBlock], s[kSubBlock];
                for (int j = 0; j < n; ++j)
                {
                    const double xl = left[j], xr = right[j];
                    m[j] = (xl + xr) * 0.5;
                    s[j] = (xl - xr) * 0.5;
                }
                filterMono(cascade, stateLeft, onMid ? m : s, n);
                for (int j = 0; j < n; ++j)
                {
                    const double f = start + (j + 1) * step;
                    const double xl = left[j], xr = right[j];
                    left[j] = (float) (xl + f * ((m[j] + s[j]) - xl));
                    right[j] = (float) (xr + f * ((m[j] - s[j]) - xr));
                }
                break;
            }

            default:
            {
                // Section by section over the sub-block, both channels in one lane pair: the
                // same arithmetic per sample as eq::tickStereo, with the coefficients, the
                // states and the section's kind held outside the sample loop.
                ms::StereoPair y[kSubBlock];
                for (int j = 0; j < n; ++j)
                    y[j] = ms::stereoPair(left[j], right[j]);

                // A cascade of SVF sections (the steeper cuts) runs as a wavefront, its sections'
                // chains side by side.
                bool allSvf = cascade.count > 1;
                for (int i = 0; i < cascade.count; ++i)
                    allSvf = allSvf && ! cascade.sections[(size_t) i].onePole;
                if (allSvf)
                {
                    const eq::Section* sections[4];
                    double* lefts[4];
                    double* rights[4];
                    for (int i = 0; i < cascade.count; ++i)
                    {
                        sections[i] = &cascade.sections[(size_t) i];
                        lefts[i] = stateLeft + 2 * i;
                        rights[i] = stateRight + 2 * i;
                    }
                    ms::runSeriesPairs(sections, lefts, rights, cascade.count, y, n);
                }

                for (int i = 0; i < (allSvf ? 0 : cascade.count); ++i)
                {
                    const eq::Section& s = cascade.sections[(size_t) i];
                    double* a = stateLeft + 2 * i;
                    double* b = stateRight + 2 * i;

                    if (s.onePole)
                    {
                        const ms::StereoPair coeff = ms::bothLanes(s.onePoleCoeff);
                        ms::StereoPair state = ms::stereoPair(a[0], b[0]);
                        if (s.highPass)
                        {
                            for (int j = 0; j < n; ++j)
                            {
                                const ms::StereoPair v = (y[j] - state) * coeff;
                                const ms::StereoPair lp = v + state;
                                state = lp + v;
                                y[j] = y[j] - lp;
                            }
                        }
                        else
                        {
                            for (int j = 0; j < n; ++j)
                            {
                                const ms::StereoPair v = (y[j] - state) * coeff;
                                const ms::StereoPair lp = v + state;
                                state = lp + v;
                                y[j] = lp;
                            }
                        }
                        a[0] = state[0];
                        b[0] = state[1];
                    }
                    else
                    {
                        const ms::PairSection c(s);
                        ms::StereoPair ic1 = ms::stereoPair(a[0], b[0]);
                        ms::StereoPair ic2 = ms::stereoPair(a[1], b[1]);
                        for (int j = 0; j < n; ++j)
                            y[j] = ms::tickPair(c, ic1, ic2, y[j]);
                        a[0] = ic1[0];
                        b[0] = ic1[1];
                        a[1] = ic2[0];
                        b[1] = ic2[1];
                    }
                }

                for (int j = 0; j < n; ++j)
                {
                    const double f = start + (j + 1) * step;
                    const double xl = left[j], xr = right[j];
                    left[j] = (float) (xl + f * (y[j][0] - xl));
                    right[j] = (float) (xr + f * (y[j][1] - xr));
                }
                break;
            }
        }
    }

    // A stereo band of one SVF section and, right behind it, the stereo detector of the next
    // band in one loop: the detector reads each sample as the band writes it, as it would read
    // the finished sub-block, and the two chains overlap instead of waiting on each other.
    bool fusable(const eq::BandRunner& band, const eq::BandRunner& next)
    {
        return band.current.place == eq::kStereo && band.cascade.count == 1 && ! band.cascade.sections[0].onePole
               && next.current.place == eq::kStereo && followsLevel(next);
    }

    void filterAndDetect(eq::BandRunner& band, eq::BandRunner& next, float* left, float* right, int n, float from, float to)
    {
        refreshDetector(next);
        const double start = from;
        const double step = ((double) to - from) / n;

        const ms::PairSection c(band.cascade.sections[0]);
        double* a = band.sectionState;
        double* b = band.sectionState + 8;
        ms::StereoPair ic1 = ms::stereoPair(a[0], b[0]);
        ms::StereoPair ic2 = ms::stereoPair(a[1], b[1]);

        StereoDetector detector(next);

        for (int j = 0; j < n; ++j)
        {
            const double xl = left[j], xr = right[j];
            const ms::StereoPair y = ms::tickPair(c, ic1, ic2, ms::stereoPair(xl, xr));
            const double f = start + (j + 1) * step;
            const float outL = (float) (xl + f * (y[0] - xl));
            const float outR = (float) (xr + f * (y[1] - xr));
            left[j] = outL;
            right[j] = outR;

            detector.step(ms::stereoPair(outL, outR));
        }

        a[0] = ic1[0];
        b[0] = ic1[1];
        a[1] = ic2[0];
        b[1] = ic2[1];
        detector.store(next);
        setLevel(next);
    }

    // What a band's sub-block already took over from the band before it.
    struct Ahead
    {
        bool glided = false;
        bool detected = false;
    };

    // One sub-block of one band; returns what it did ahead for `next`, the band after it.
    Ahead processSubBlock(eq::BandRunner& band, eq::BandRunner* next, Ahead done, float* left, float* right, int n)
    {
        if (! done.glided)
            glide(band);
        const float offset = gainOffset(band, left, right, n, done.detected);
        designBand(band, band.current.gain + offset);

        const float from = band.fade;
        const float to = band.target.on ? std::min(from + kFadeStep, 1.0f) : std::max(from - kFadeStep, 0.0f);
        band.fade = to;

        if (from <= 0.0f && to <= 0.0f)
        {
            band.current.on = false;
            return {};
        }

        band.current.on = true;
        if (next != nullptr)
        {
            // The next band's glide touches only its own settings, so it can come first.
            glide(*next);
            if (fusable(band, *next))
            {
                filterAndDetect(band, *next, left, right, n, from, to);
                return { true, true };
            }
            filterSubBlock(band, left, right, n, from, to);
            return { true, false };
        }
        filterSubBlock(band, left, right, n, from, to);
        return {};
    }

    // Sub-block by sub-block through the sounding bands, in their order: the same samples as
    // band after band, as a band's sub-block only needs the bands before it on that sub-block.
    void processSounding(eq::BandRunner* const* bands, int count, float* left, float* right, int numSamples)
    {
        for (int start = 0; start < numSamples; start += kSubBlock)
        {
            const int n = std::min(kSubBlock, numSamples - start);
            Ahead done;
            for (int i = 0; i < count; ++i)
                done = processSubBlock(*bands[i], i + 1 < count ? bands[i + 1] : nullptr, done, left + start, right + start, n);
        }
    }
}

namespace eq
{
void BandRunner::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    initialised = false;
    clearAllMemory(*this);
    designValid = false;
    designTangentValid = false;
    detectorValid = false;
}

float BandRunner::process(float* left, float* right, int numSamples) noexcept
{
    processBands(this, 1, left, right, numSamples);
    return dynamicDb;
}

void processBands(BandRunner* bands, int count, float* left, float* right, int numSamples) noexcept
{
    constexpr int kMaxSounding = 16;
    BandRunner* sounding[kMaxSounding];
    int soundingCount = 0;

    for (int b = 0; b < count; ++b)
    {
        BandRunner& band = bands[b];

        // The first chunk after a preparation starts on the settings, without a glide.
        if (! band.initialised)
        {
            band.current = band.target;
            band.initialised = true;
        }

        if (! band.target.on && ! band.current.on)
        {
            // A band that does not sound has nothing faded in, also when a preparation took
            // it over as off while its fade still stood at full: switched on, it fades in.
            band.fade = 0.0f;
            clearAllMemory(band);
            continue;
        }

        sounding[soundingCount++] = &band;
        if (soundingCount == kMaxSounding)
        {
            processSounding(sounding, soundingCount, left, right, numSamples);
            soundingCount = 0;
        }
    }

    if (soundingCount > 0)
        processSounding(sounding, soundingCount, left, right, numSamples);
}
} // namespace eq
