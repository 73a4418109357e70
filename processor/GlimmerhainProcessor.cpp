#include "processor/GlimmerhainProcessor.h"
#include "processor/ChainState.h"

#include "processor/ParameterLayout.h"

// The one processor file that sees the AI bridge. The processor owns its bridge: the bridge
// serves this instance's parameters and meters for as long as the instance lives, so the
// processor makes it, switches it, tells it the track name and destroys it here, while the
// bridge reaches back only through the processor's public members.
#include "bridge/AiBridge.h"

const char* const GlimmerhainProcessor::ParamPointers::slotIds[GlimmerhainProcessor::ParamPointers::numSlots] = {
    "in_gain", "out_gain", "dither", "compare", "match_level", "ref_listen", "ref_source", "ref_follow", "ref_lock", "ref_loop",
    "dyn_bands", "dyn_mix",
    "dyn_x1", "dyn_x2", "dyn_x3",
    "imp_x1", "imp_x2", "imp_x3",
    "exc_x1", "exc_x2", "exc_x3",
    "img_x1", "img_x2", "img_x3",
    "dyn_k1_thresh", "dyn_k1_ratio", "dyn_k1_attack", "dyn_k1_release", "dyn_k1_gain",
    "dyn_k2_thresh", "dyn_k2_ratio", "dyn_k2_attack", "dyn_k2_release", "dyn_k2_gain",
    "dyn_k3_thresh", "dyn_k3_ratio", "dyn_k3_attack", "dyn_k3_release", "dyn_k3_gain",
    "dyn_k4_thresh", "dyn_k4_ratio", "dyn_k4_attack", "dyn_k4_release", "dyn_k4_gain",
    "imp_bands", "exc_bands", "exc_mix", "img_bands",
    "imp_k1_punch", "imp_k2_punch", "imp_k3_punch", "imp_k4_punch",
    "exc_k1_drive", "exc_k2_drive", "exc_k3_drive", "exc_k4_drive",
    "exc_k1_mode", "exc_k2_mode", "exc_k3_mode", "exc_k4_mode",
    "img_k1_width", "img_k2_width", "img_k3_width", "img_k4_width",
    "img_k1_stereoize", "img_k2_stereoize", "img_k3_stereoize", "img_k4_stereoize",
    "bass_lo", "bass_hi", "bass_contrast", "bass_gain",
    "bal_amount", "bal_speed", "bal_target", "bal_tilt", "bal_clarity",
    "max_gain", "max_ceiling", "max_char", "max_mode", "max_trans", "max_link", "max_tp",
    "match_amount", "match_smooth"
};

namespace
{
    constexpr const char* kEqFields[12] = {
        "used", "on", "type", "freq", "gain", "q", "slope", "range", "thresh", "attack", "release", "place"
    };

    std::atomic<float>* lookUp(juce::AudioProcessorValueTreeState& tree, const juce::String& id)
    {
        auto* pointer = tree.getRawParameterValue(id);
        // Every ID looked up here is in the layout; a miss would leave the audio thread a null pointer.
        jassert(pointer != nullptr);
        return pointer;
    }
}

GlimmerhainProcessor::GlimmerhainProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                               .withInput("Sidechain", juce::AudioChannelSet::stereo(), false)),
      apvts(*this, nullptr, "GLIMMERHAIN", createLayout()),
      chain(std::make_unique<ChainState>())
{
    params = std::make_unique<ParamPointers>();

    for (int band = 0; band < 8; ++band)
    {
        auto& p = eqBandParams[(size_t) band];
        std::atomic<float>** fields[12] = { &p.used, &p.on, &p.type, &p.freq, &p.gain, &p.q,
                                            &p.slope, &p.range, &p.thresh, &p.attack, &p.release, &p.place };
        for (int f = 0; f < 12; ++f)
            *fields[f] = lookUp(apvts, bandId(band, kEqFields[f]));

        eqDynamicGainDb[(size_t) band].store(0.0f);
    }

    for (int k = 0; k < kNumModules; ++k)
    {
        moduleOn[(size_t) k] = lookUp(apvts, juce::String(kModuleKeys[k]) + "_on");
        order[(size_t) k].store(k);
    }

    for (int slot = 0; slot < ParamPointers::numSlots; ++slot)
        params->slots[(size_t) slot] = lookUp(apvts, ParamPointers::slotIds[slot]);

    // Row 0 of the tone presets ("Ausgewogen"), the Tonbalance's goal until the timer sets one.
    for (size_t k = 0; k < 10; ++k)
        params->toneTarget[k].store(ms::kTargets[0][k]);

    for (auto& value : matchCurveDb)
        value.store(0.0f);

    apvts.addParameterListener("match_amount", this);
    apvts.addParameterListener("match_smooth", this);

    for (auto& value : outputThirdsDb)
        value.store(-140.0f);

    analyzerMode = lookUp(apvts, "analyzer");

    bridge = std::make_unique<AiBridge>(*this);

    startTimerHz(15);
}

GlimmerhainProcessor::~GlimmerhainProcessor()
{
    *alive = false;
    stopControlTicks();
    bridge.reset();
    pool.removeAllJobs(true, 10000);
    apvts.removeParameterListener("match_amount", this);
    apvts.removeParameterListener("match_smooth", this);
}

void GlimmerhainProcessor::stopControlTicks()
{
    {
        // Waits for a tick in progress on the message thread.
        const juce::ScopedLock sl(controlTickLock);
        controlTicksStopped = true;
    }
    stopTimer();

    // JUCE's timer dispatch may have picked this timer already and be about to call it: one
    // message through the message thread lets that dispatch end before the object goes. The
    // wait is bounded, so a message thread that waits for this one cannot hang the host.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread() || messages->hasStopMessageBeenSent())
        return;

    auto passed = std::make_shared<juce::WaitableEvent>();
    if (juce::MessageManager::callAsync([passed] { passed->signal(); }))
        passed->wait(1000);
}

juce::AudioProcessorValueTreeState::ParameterLayout GlimmerhainProcessor::createLayout()
{
    return params::createLayout();
}

juce::String GlimmerhainProcessor::bandId(int band, const char* field)
{
    return params::bandId(band, field);
}

bool GlimmerhainProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Channel sets are compared as whole sets; a missing bus counts as the empty set.
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainInputChannelSet() != out)
        return false;

    if (layouts.inputBuses.size() < 2)
        return true;

    const auto side = layouts.getChannelSet(true, 1);
    return side.isDisabled() || side == juce::AudioChannelSet::mono() || side == juce::AudioChannelSet::stereo();
}

//==============================================================================
// The bridge on the message thread.

void GlimmerhainProcessor::switchBridge()
{
    if (bridge == nullptr)
        return;

    const bool wanted = isBridgeWanted();
    // What an AI client reads first describes only what played since it was let in; the
    // audio thread clears the output analysis itself when it next runs it.
    if (wanted && ! bridge->enabled.load())
        outputAnalysisResetRequest.store(true);
    if (wanted != bridge->enabled.load())
        bridge->setEnabled(wanted);

    analysisWanted.store(bridge->enabled.load() || curveOverlayVisible.load());
    bridge->confirmProposals = isBridgeConfirm();
}

void GlimmerhainProcessor::updateTrackProperties(const juce::AudioProcessor::TrackProperties& properties)
{
    if (bridge == nullptr)
        return;

    const auto name = properties.name;
    {
        const juce::ScopedLock sl(bridge->lock);
        if (bridge->trackName == name)
            return;
        bridge->trackName = name;
    }

    if (! bridge->enabled)
        return;

    // The registration file is written on the message thread only, where the control timer
    // also switches the bridge; a host may call this from any thread.
    auto rewrite = [this, liveness = std::weak_ptr<bool>(alive)]
    {
        const auto flag = liveness.lock();
        if (flag != nullptr && *flag && bridge != nullptr && bridge->enabled)
            bridge->writeRegistration();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        rewrite();
    else
        juce::MessageManager::callAsync(std::move(rewrite));
}
