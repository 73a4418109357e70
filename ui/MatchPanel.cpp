#include "ui/MatchPanel.h"

#include "assistant/AudioFiles.h"
#include "processor/GlimmerhainProcessor.h"
#include "ui/AnalyzerData.h"
#include "ui/PanelDrawing.h"
#include "ui/VarnelLookAndFeel.h"

namespace ui::match
{
juce::String referencePatterns()
{
    juce::AudioFormatManager formats;
    audiofiles::registerFormats(formats);
    return formats.getWildcardForAllFormats();
}

std::vector<ShapePoint> spectrumShape(const std::array<float, ms::kThirdOctaveBands>& spectrum)
{
    const float mean = ms::midMeanDb(spectrum.data());
    std::vector<ShapePoint> points;
    for (int b = 0; b < ms::kThirdOctaveBands; ++b)
    {
        const float level = spectrum[static_cast<size_t>(b)];
        if (level >= -100.0f)
            points.push_back({ b, level - mean });
    }
    return points;
}

// Loading outranks valid, so the name of an earlier reference gives way while a new one is
// analysed. A finished one named Mix at -9.5 reads "Mix · -9.5 LUFS".
juce::String referenceText(bool loading, bool valid, const juce::String& name, float lufs)
{
    if (loading)
        return juce::String::fromUTF8("wird analysiert …");
    if (valid)
        return name + juce::String::fromUTF8(" · ") + ui::oneDecimal(lufs) + " LUFS";
    return "keine";
}

juce::String sourceText(bool learning, bool valid)
{
    if (learning)
        return juce::String::fromUTF8("lernt … (Song abspielen)");
    return valid ? "gelernt" : "noch nicht gelernt";
}
}

MatchPanel::MatchPanel(GlimmerhainProcessor& p, ui::AnalyzerData& a)
    : ModulePanel(p, a),
      amountKnob(juce::String::fromUTF8("Stärke"), "Wie stark der Klang an die Referenz angeglichen wird"),
      smoothKnob(juce::String::fromUTF8("Glättung"), juce::String::fromUTF8("Breite der Glättung: groß = nur grobe Klangfarbe, klein = feine Details"))
{
    loadButton.setButtonText(juce::String::fromUTF8("Referenz laden …"));
    loadButton.setTooltip("Einen fertig gemasterten Song als Klangvorbild laden (WAV, AIFF, FLAC, MP3, OGG, M4A)");
    loadButton.onClick = [this] { load(); };

    learnButton.setTooltip(juce::String::fromUTF8(
        "Spiele deinen Song ab: Glimmerhain lernt sein Klangbild. Nochmal klicken zum Beenden."));
    learnButton.onClick = [this] { learn(); };

    resetButton.setButtonText(juce::String::fromUTF8("Zurücksetzen"));
    resetButton.onClick = [this] { reset(); };

    amountKnob.attach(p.apvts, "match_amount");
    smoothKnob.attach(p.apvts, "match_smooth");

    for (juce::Component* c : std::initializer_list<juce::Component*> { &loadButton, &learnButton, &resetButton, &amountKnob, &smoothKnob })
        addAndMakeVisible(*c);
}

MatchPanel::~MatchPanel()
{
    chooser.reset();
}

void MatchPanel::load()
{
    // Without a music folder the dialog would start with its name typed in as a file name.
    auto start = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    if (! start.isDirectory())
        start = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Kept in a member because launchAsync returns at once and the chooser has to live until the
    // dialog answers; a local one would be gone at the end of this method.
    chooser = std::make_unique<juce::FileChooser>("Referenz laden", start, ui::match::referencePatterns(), true, false, nullptr);

    // The dialog may answer after the editor has closed.
    juce::Component::SafePointer<MatchPanel> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [self](const juce::FileChooser& dialog)
                         {
                             // After a cancel getResult is an empty File, so this also runs with
                             // no choice made and leaves it to referenceChosen to drop it.
                             if (self != nullptr)
                                 self->referenceChosen(dialog.getResult());
                         });
}

void MatchPanel::referenceChosen(const juce::File& file)
{
    // Only a regular file: a FIFO or device would hold the analysis for good.
    if (audiofiles::isOpenableFile(file))
        processor.loadReference(file);
}

// One button both starts and ends a pass. A second click merely asks for the end: matchLearning is
// not lowered here, so the button keeps its text until refresh sees the flag drop.
void MatchPanel::learn()
{
    auto& p = processor;
    if (p.matchLearning.load())
    {
        p.matchStopRequest.store(true);
        return;
    }

    // A finished run waits for the control timer to collect its spectrum; starting again now
    // would clear the learner and lose what it learned.
    if (p.matchLearnFinished.load() || p.matchFinishNextTick)
        return;

    // What the previous pass left is wiped before matchLearning goes up. That flag has to come
    // last, since a thread that sees it raised may use the learner at once and must find it empty,
    // with no old stop request waiting.
    p.matchLearner.clear();
    p.matchLearnFinished.store(false);
    p.matchStopRequest.store(false);
    p.matchStopTicks = 0;
    p.matchLearning.store(true);
}

void MatchPanel::reset()
{
    {
        // Lowering the two valid flags is enough to retire the spectra: paint skips a spectrum
        // whose flag is down, so the arrays may keep their old numbers. The block ends the lock
        // before the state is stored.
        const juce::ScopedLock lock(processor.matchLock);
        processor.matchRefValid = false;
        processor.matchSrcValid = false;
        processor.matchRefName.clear();
    }
    processor.storeMatchState();
    processor.matchDirty.store(true);
}

void MatchPanel::refresh()
{
    const bool learning = processor.matchLearning.load();
    const juce::String text = learning ? "Lernen beenden" : "Quelle lernen";
    if (learnButton.getButtonText() != text)
        learnButton.setButtonText(text);
    learnButton.setToggleState(learning, juce::dontSendNotification);
    loadButton.setEnabled(! processor.matchRefLoading.load());

    // The spectra, the correction and the status lines change seldom: a run learned, a
    // reference analysed, a reset.
    auto& state = shown.next();
    state.add(learning).add(processor.matchRefLoading.load()).add(processor.getSampleRate());
    bool refValid = false, srcValid = false;
    juce::String refName;
    float refLufs = 0.0f;
    std::array<float, ms::kThirdOctaveBands> refSpectrum {}, srcSpectrum {};
    {
        const juce::ScopedLock lock(processor.matchLock);
        refValid = processor.matchRefValid;
        srcValid = processor.matchSrcValid;
        refName = processor.matchRefName;
        refLufs = processor.matchRefLufs;
        refSpectrum = processor.matchRefSpectrum;
        srcSpectrum = processor.matchSrcSpectrum;
    }
    state.add(refValid).add(srcValid).add(refName).add(refLufs).addAll(refSpectrum).addAll(srcSpectrum);
    for (const auto& gain : processor.matchCurveDb)
        state.add(gain.load(std::memory_order_relaxed));
    state.add(getWidth()).add(getHeight());
    if (shown.changed())
        repaint();
}

void MatchPanel::resized()
{
    const auto cards = ui::panelCards(getWidth(), getHeight());
    displayArea = cards.display;
    controlsArea = cards.controls;

    // The buttons hang on the left edge and the knobs on the right: at a width of 900 the knobs
    // start at 640 and 768. The status texts drawn in paint run from 240 to 570, so they stay
    // clear of the knobs from a width of 830 up.
    const int x0 = controlsArea.getX();
    const int y0 = controlsArea.getY();
    const int cw = controlsArea.getWidth();
    loadButton.setBounds(x0 + 14, y0 + 34, 200, 28);
    learnButton.setBounds(x0 + 14, y0 + 72, 200, 28);
    resetButton.setBounds(x0 + 14, y0 + 110, 200, 28);
    amountKnob.setBounds(x0 + cw - 260, y0 + 34, 116, 124);
    smoothKnob.setBounds(x0 + cw - 132, y0 + 34, 116, 124);
}

void MatchPanel::paint(juce::Graphics& g)
{
    const auto plot = ui::correctionPlotArea(displayArea);
    const ui::FreqMap map { plot, 20.0, 20000.0 };
    // Curves stay 1 px inside the plot.
    const auto y = [&plot](double db) { return ui::yForDb(plot, static_cast<float>(db), 12.0f, 1.0f); };

    ui::displayBackground(g, displayArea);
    ui::drawFreqGrid(g, map);
    ui::drawDbGrid(g, plot, 12.0f, 3.0f);

    // Each field in its own short hold of the lock, never while drawing.
    const auto underLock = [this](const auto& field)
    {
        const juce::ScopedLock lock(processor.matchLock);
        return field;
    };
    const bool refValid = underLock(processor.matchRefValid);
    const bool srcValid = underLock(processor.matchSrcValid);

    const auto drawShape = [&](const std::array<float, ms::kThirdOctaveBands>& spectrum, juce::Colour colour)
    {
        juce::Path path;
        bool started = false;
        for (const auto& point : ui::match::spectrumShape(spectrum))
        {
            const juce::Point<float> at { map.xForHz(ms::thirdOctaveCentre(point.band)), y(point.db) };
            if (started)
                path.lineTo(at);
            else
                path.startNewSubPath(at);
            started = true;
        }
        g.setColour(colour);
        g.strokePath(path, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    if (refValid)
        drawShape(underLock(processor.matchRefSpectrum), juce::Colour(0xb2ffcf3f));
    if (srcValid)
        drawShape(underLock(processor.matchSrcSpectrum), juce::Colour(0xb28fd0ff));

    if (refValid && srcValid)
    {
        const double fs = ui::drawingRate(processor.getSampleRate());
        float gains[ms::kThirdOctaveBands];
        for (int b = 0; b < ms::kThirdOctaveBands; ++b)
            gains[b] = processor.matchCurveDb[static_cast<size_t>(b)].load(std::memory_order_relaxed);
        const auto curve = ui::correctionCurve(ui::matchBells(gains, fs), map, fs, 1.0f);
        ui::strokeCorrectionCurve(g, curve, plot, juce::Colour(0x40ff7a2a));
    }
    else
    {
        g.setColour(juce::Colour(0xd9cfe3ff));
        g.setFont(varnel::font(15.0f, varnel::bold));
        g.drawText("1. Referenz laden   2. Quelle lernen (Song abspielen)   3. fertig",
                   juce::Rectangle<float>(plot.getX(), plot.getY(), plot.getWidth(), juce::jmax(0.0f, 0.45f * plot.getHeight())),
                   juce::Justification::centredBottom, true);
        g.setColour(varnel::cardText);
        g.setFont(varnel::font(12.0f, varnel::regular));
        g.drawText("Der Match-EQ gleicht die Klangfarbe deines Songs an ein Vorbild an.",
                   juce::Rectangle<float>(plot.getX(), plot.getY() + 0.48f * plot.getHeight(), plot.getWidth(), 20.0f),
                   juce::Justification::centred, true);
    }

    ui::drawLegend(g, plot, { { "Referenz", 0xffffcf3f, 12.0f, 80.0f }, { "Quelle", 0xff8fd0ff, 80.0f, 80.0f },
                              { "Angleichung", 0xffff7a2a, 136.0f, 100.0f } });

    ui::paintPanelCards(g, displayArea, controlsArea);

    const int x0 = controlsArea.getX();
    const int y0 = controlsArea.getY();
    ui::heading(g, "MATCH-EQ", { static_cast<float>(x0 + 14), static_cast<float>(y0 + 8),
                                 static_cast<float>(juce::jmax(0, controlsArea.getWidth() - 28)), 16.0f });

    const juce::String refName = underLock(processor.matchRefName);
    const float refLufs = underLock(processor.matchRefLufs);

    struct StatusLine
    {
        const char* label;
        int y;
        bool valid;
        juce::String value;
    };
    const StatusLine lines[] {
        { "Referenz", y0 + 34, refValid, ui::match::referenceText(processor.matchRefLoading.load(), refValid, refName, refLufs) },
        { "Quelle", y0 + 56, srcValid, ui::match::sourceText(processor.matchLearning.load(), srcValid) },
    };
    g.setFont(varnel::font(12.5f, varnel::regular));
    for (const auto& line : lines)
    {
        g.setColour(varnel::cardText);
        g.drawText(line.label, juce::Rectangle<int>(x0 + 240, line.y, 330, 22), juce::Justification::centredLeft, true);
        g.setColour(line.valid ? juce::Colours::white : varnel::cardText);
        g.drawText(line.value, juce::Rectangle<int>(x0 + 318, line.y, 252, 22), juce::Justification::centredLeft, true);
    }

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::italic));
    g.drawFittedText(juce::String::fromUTF8("Tipp: Die Referenz-Lautheit kann der Mastering-Assistent als Ziel übernehmen."),
                     { x0 + 240, y0 + 84, 330, 50 }, juce::Justification::topLeft, 6, 1.0f);
}
