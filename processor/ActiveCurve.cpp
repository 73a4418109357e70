#include "processor/GlimmerhainProcessor.h"

void GlimmerhainProcessor::setActiveCurve(const targets::Curve& curve)
{
    // The copy first: `curve` may be the active curve itself.
    targets::Curve copy = curve;
    // Made before copy is moved from below.
    const auto text = targets::toStateText(copy);

    {
        const juce::ScopedLock sl(curveLock);
        activeCurve = std::move(copy);
        activeCurveValid = true;
    }

    // Outside the curve lock, so listeners never run under it; an unchanged text notifies nobody.
    const juce::ScopedLock sl(stateTreeLock);
    apvts.state.getOrCreateChildWithName("ZIELKURVE", nullptr).setProperty("daten", text, nullptr);
}

bool GlimmerhainProcessor::getActiveCurve(targets::Curve& out) const
{
    const juce::ScopedLock sl(curveLock);
    if (! activeCurveValid)
        return false;
    if (&out != &activeCurve)
        out = activeCurve;
    return true;
}

assistant::Options GlimmerhainProcessor::assistantOptions() const
{
    assistant::Options options;
    options.loudness = (int) apvts.getRawParameterValue("ast_loud")->load();
    options.tone = (int) apvts.getRawParameterValue("ast_tone")->load();
    options.intensity = apvts.getRawParameterValue("ast_intensity")->load() * 0.01f;

    {
        const juce::ScopedLock sl(matchLock);
        options.hasReference = matchRefValid;
        std::copy(matchRefSpectrum.begin(), matchRefSpectrum.end(), std::begin(options.referenceThirdsDb));
        options.referenceLufs = matchRefLufs;
    }
    {
        const juce::ScopedLock sl(curveLock);
        options.hasCurve = activeCurveValid;
        activeCurve.targetDb(options.curveDb);
        options.curveLufs = activeCurve.lufs;
        options.curveName = activeCurve.name;
    }
    return options;
}

void GlimmerhainProcessor::restoreActiveCurve()
{
    // Parsed before the lock is taken: a curve of many songs is a long text.
    targets::Curve curve;
    const auto child = apvts.state.getChildWithName("ZIELKURVE");
    const bool isObject = child.isValid() && targets::fromStateText(child.getProperty("daten").toString(), curve);

    const juce::ScopedLock sl(curveLock);
    // The name is tested before the move below takes it away. Without a readable text the old
    // curve stays in activeCurve but no longer counts; a parsed curve without a name is stored and
    // does not count either.
    activeCurveValid = isObject && curve.name.isNotEmpty();
    if (isObject)
        activeCurve = std::move(curve);
}
