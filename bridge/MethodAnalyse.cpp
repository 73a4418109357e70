/*
 * Answers a request for the current measurements by packing the processor's meter readings into
 * one nested object. analyse loads the loudness figures first, then has one helper per section
 * turn further readings into a finished var, which becomes a property of the result. The meters
 * are read with plain load() calls, while the validity, name and loudness of the match reference
 * are read under matchLock. Values pass through rounding or "or null" helpers on their way out,
 * and some sections carry a "hinweis" text that tells the client how to read the numbers.
 */
#include "bridge/Methods.h"

#include "bridge/AiBridge.h"
#include "bridge/Numbers.h"
#include "processor/GlimmerhainProcessor.h"
#include "processor/Modules.h"

#include <algorithm>

namespace aibridge
{

namespace
{
constexpr float musicLufs = -60.0f;

using Object = std::unique_ptr<juce::DynamicObject>;

// release() gives up the unique_ptr's ownership because the var takes over through the object's
// reference count. Were both to keep the pointer, the object would be deleted twice. The caller's
// pointer is empty afterwards, so properties must be set before this call.
juce::var done(Object object) { return juce::var(object.release()); }

// Gain reduction of the maximizer and of the single dynamics bands. The band array is present even
// when the dynamics module is off; it is then empty, so a client can tell "not working" from
// "working with 0 dB".
juce::var control(const GlimmerhainProcessor& processor)
{
    auto section = std::make_unique<juce::DynamicObject>();
    section->setProperty("maximizer_gr_db", twoDecimals(processor.maxGrHoldDb.load()));

    // bandCount yields 0 to 4, so dynGrHoldDb needs room for at least four entries. With three
    // bands set, the array gets indices 0, 1 and 2.
    juce::Array<juce::var> bands;
    if (isModuleOn(processor, Module::dyn))
        for (int band = 0; band < bandCount(processor, Module::dyn); ++band)
            bands.add(twoDecimals(processor.dynGrHoldDb[(size_t) band].load()));

    section->setProperty("dynamik_gr_db_je_band", bands);
    section->setProperty("hinweis", "Gain-Reduktion: Spitze der letzten Sekunden, negativ = Regelung");
    return done(std::move(section));
}

juce::var stereo(const GlimmerhainProcessor& processor)
{
    auto section = std::make_unique<juce::DynamicObject>();
    section->setProperty("seite_zu_mitte_db_bass_unter_150hz", twoDecimals(processor.sideToMidDb[0].load()));
    section->setProperty("seite_zu_mitte_db_150hz_bis_3khz", twoDecimals(processor.sideToMidDb[1].load()));
    section->setProperty("seite_zu_mitte_db_ueber_3khz", twoDecimals(processor.sideToMidDb[2].load()));
    section->setProperty("hinweis", "0 dB = so viel Seite wie Mitte (sehr breit), unter -20 dB fast mono");
    return done(std::move(section));
}

juce::var matchReference(const GlimmerhainProcessor& processor)
{
    // Each field under its own short hold of the lock the loading job takes.
    const auto read = [&processor](auto field)
    {
        const juce::ScopedLock scope(processor.matchLock);
        // The value is returned by copy while the lock is still held, so the caller's juce::String
        // keeps its text even if matchRefName is replaced right afterwards.
        return field();
    };

    auto section = std::make_unique<juce::DynamicObject>();
    section->setProperty("referenz_geladen", read([&] { return processor.matchRefValid; }));

    // Name and loudness are left out until a reference is valid, so a client must test
    // "referenz_geladen" before it looks for them.
    if (read([&] { return processor.matchRefValid; }))
    {
        section->setProperty("referenz", read([&] { return processor.matchRefName; }));
        section->setProperty("referenz_lufs", twoDecimals(read([&] { return processor.matchRefLufs; })));
    }

    // This is the field that the answer of loadReference tells clients to poll, by its name in
    // this section. Renaming the key means changing that text too.
    section->setProperty("wird_analysiert", processor.matchRefLoading.load());
    return done(std::move(section));
}

juce::var playerSongs(GlimmerhainProcessor& processor)
{
    auto& player = processor.referencePlayer;
    // Held as a local value, so that the size and the entries stay the same throughout the loop.
    const auto songs = player.getInfos();

    juce::Array<juce::var> files;
    for (size_t index = 0; index < songs.size(); ++index)
    {
        const auto& song = songs[index];
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("name", song.name);
        entry->setProperty("lufs", loudnessOrNull(song.lufs));
        entry->setProperty("true_peak_dbtp", twoDecimals(song.truePeak));
        entry->setProperty("lra_lu", twoDecimals(song.lra));
        // The selection is an index into this same list. An index outside it simply leaves every
        // entry marked false.
        entry->setProperty("ausgewaehlt", player.selected.load() == (int) index);
        files.add(done(std::move(entry)));
    }

    auto section = std::make_unique<juce::DynamicObject>();
    section->setProperty("dateien", files);

    // "ref_source" is a choice stored as a float: 1 means the sidechain, any other value counts as
    // the file player. The sidechain loudness is added for 1 alone.
    const bool fromSidechain = (int) rawValue(processor, "ref_source") == 1;
    section->setProperty("quelle", fromSidechain ? "Sidechain" : "Datei");
    if (fromSidechain)
        section->setProperty("sidechain_kurzzeit_lufs", loudnessOrNull(processor.sidechainShortTermLufs.load()));

    section->setProperty("hinweis", u8("Referenzsongs zum Vergleich; der Nutzer hört sie über den Umschalter "
                                       "Master | Original | Referenz."));
    return done(std::move(section));
}
} // namespace

juce::var analyse(AiBridge& bridge, const juce::var&, const juce::String&, juce::String&)
{
    auto& processor = bridge.processor;

    // Read once, so that the loudness, the PLR and whether music plays agree within one answer.
    const float integrated = processor.outputIntegratedLufs.load();
    const float shortTerm = processor.outputShortTermLufs.load();
    const float truePeak = processor.outputTruePeakDb.load();

    auto loudness = std::make_unique<juce::DynamicObject>();
    loudness->setProperty("integriert_lufs", loudnessOrNull(integrated));
    loudness->setProperty("kurzzeit_lufs", loudnessOrNull(shortTerm));
    loudness->setProperty("momentan_lufs", loudnessOrNull(processor.outputMomentaryLufs.load()));
    loudness->setProperty("bereich_lu", twoDecimals(processor.outputLraLu.load()));
    loudness->setProperty("true_peak_max_dbtp", truePeakOrNull(truePeak));
    loudness->setProperty("plr_db", plrOrNull(truePeak, integrated));
    loudness->setProperty("eingang_kurzzeit_lufs", loudnessOrNull(processor.inputShortTermLufs.load()));

    // Decides from the short-term loudness whether there is enough signal to judge: -23 LUFS
    // counts as music, while -70 or exactly -60 does not and adds the hint below.
    const bool music = shortTerm > musicLufs;
    auto signal = std::make_unique<juce::DynamicObject>();
    signal->setProperty("musik_laeuft", music);
    // Crest factor as a difference of two dB values: a peak of -1 dB over a power of -14 dB gives
    // 13 dB.
    signal->setProperty("crest_db", twoDecimals(processor.outputPeakDb.load() - processor.outputPowerDb.load()));
    signal->setProperty("korrelation", twoDecimals(processor.correlation.load()));
    if (! music)
        signal->setProperty("hinweis", u8("Gerade läuft kaum Signal. Spektrum und Lautheit sind erst aussagekräftig, "
                                          "wenn Musik spielt (DAW starten)."));

    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty("lautheit", done(std::move(loudness)));
    result->setProperty("signal", done(std::move(signal)));
    result->setProperty("regelung", control(processor));
    result->setProperty("spektrum_ausgang", outputSpectrum(processor, processor.assistantOptions()));
    result->setProperty("stereo", stereo(processor));
    result->setProperty("referenz", matchReference(processor));
    result->setProperty("referenz_player", playerSongs(processor));
    result->setProperty("assistent", assistantStateName(processor.assistantState.load()));
    // Counts only proposals still waiting for a decision. count_if returns a ptrdiff_t, and the
    // cast selects the int form of juce::var.
    result->setProperty("offene_vorschlaege",
                        (int) std::count_if(bridge.proposals.begin(), bridge.proposals.end(),
                                            [](const AiBridge::Proposal& p) { return p.status == AiBridge::waiting; }));
    return done(std::move(result));
}

} // namespace aibridge
