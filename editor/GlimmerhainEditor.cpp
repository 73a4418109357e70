#include "editor/GlimmerhainEditor.h"

#include "bridge/AiBridge.h"
#include "editor/EditorTexts.h"
#include "processor/GlimmerhainProcessor.h"
#include "ui/BalancePanel.h"
#include "ui/BassPanel.h"
#include "ui/EqPanel.h"
#include "ui/MatchPanel.h"
#include "ui/MaximizerPanel.h"
#include "ui/MultibandPanel.h"

#include <BinaryData.h>

namespace
{
    const juce::Colour warmOrange { 0xffff7a2a };
    constexpr int kTickHz = 30;

    // Indexed by listening mode, the same 0, 1 and 2 that editor::monitorMode returns and
    // setMonitorMode takes, so a new order here needs one there.
    const char* const monitorTexts[3] { "Master", "Original", "Referenz" };
    const char* const monitorTooltips[3] {
        "Den bearbeiteten Master hören",
        "Das unbearbeitete Signal hören (A/B-Vergleich)",
        "Den Referenzsong hören (Referenz-Player oder Sidechain)",
    };

    // Sets a switch parameter as one gesture, and only when it really changes.
    void setSwitch(GlimmerhainProcessor& processor, const juce::String& id, bool wanted)
    {
        // getValue is normalised to 0..1, so above 0.5 counts as on. Wanted on with 0.0 stored
        // differs and sends 1.0; wanted on with 1.0 stored sends nothing.
        if ((processor.apvts.getParameter(id)->getValue() > 0.5f) != wanted)
            processor.setParam(id, wanted ? 1.0f : 0.0f);
    }

    // Meant for captions worked out anew on each tick: equal text leaves the button alone, so no
    // repaint is asked for.
    void setTextIfChanged(juce::Button& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText(text);
    }
}

//==============================================================================
GlimmerhainEditor::Content::Content()
{
    // The badge stays null when the SVG data is empty, does not parse or yields no drawable;
    // paintBackdrop then leaves its place blank.
    if (BinaryData::varnelbadge_svgSize > 0)
        if (auto xml = juce::XmlDocument::parse(juce::String::fromUTF8(BinaryData::varnelbadge_svg, BinaryData::varnelbadge_svgSize)))
            badge = juce::Drawable::createFromSVG(*xml);
}

GlimmerhainEditor::Content::~Content()
{
    badge.reset();
}

void GlimmerhainEditor::Content::paint(juce::Graphics& g)
{
    // Made again when the badge comes or goes.
    const auto key = static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(badge.get()));
    backdrop.draw(g, designWidth, designHeight, key, [this](juce::Graphics& layer) { paintBackdrop(layer); });
}

// Paints from back to front, so the fill of the whole area has to come first. The layer is made
// again only for a change of the badge, so nothing that changes while the editor is open may be
// drawn here.
void GlimmerhainEditor::Content::paintBackdrop(juce::Graphics& g)
{
    constexpr float w = static_cast<float>(designWidth);
    constexpr float h = static_cast<float>(designHeight);

    // Radial, centred on the middle of the top edge with a radius of 0.8 h; beyond that the
    // darkest colour carries on.
    juce::ColourGradient background(juce::Colour(0xff12386e), w * 0.5f, 0.0f, juce::Colour(0xff061430), w * 0.5f, 0.8f * h, true);
    background.addColour(0.55, juce::Colour(0xff0a2147));
    g.setGradientFill(background);
    g.fillAll();

    juce::ColourGradient accent(juce::Colour(0xffffcf3f), 0.0f, 0.0f, juce::Colour(0xff2aa7ff), w, 0.0f, false);
    accent.addColour(0.5, warmOrange);
    g.setGradientFill(accent);
    g.fillRect(0.0f, 0.0f, w, 3.0f);

    if (badge != nullptr)
        badge->drawWithin(g, { 18.0f, 12.0f, 88.0f, 88.0f }, juce::RectanglePlacement::centred, 1.0f);

    const auto wordmarkFont = varnel::font(38.0f, varnel::bold).withExtraKerningFactor(-0.01f);
    juce::AttributedString wordmark;
    wordmark.setWordWrap(juce::AttributedString::none);
    wordmark.setJustification(juce::Justification::left);
    wordmark.append("Varnel ", wordmarkFont, juce::Colours::white);
    wordmark.append("Soft", wordmarkFont, juce::Colour(0xff2aa7ff));
    wordmark.draw(g, { 122.0f, 12.0f, 260.0f, 48.0f });

    const juce::String name("GLIMMERHAIN");
    const auto nameFont = varnel::font(13.5f, varnel::bold).withExtraKerningFactor(0.3f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(nameFont, name, 0.0f, 0.0f);
    const float tw = glyphs.getBoundingBox(0, -1, true).getWidth();
    // Centres the name between 122 and 330, with a rule on each side 8 units away from it. A text
    // width of 150 gives x = 151, a left rule from 122 to 143 and a right one from 309 to 330.
    const float x = 122.0f + (208.0f - tw) * 0.5f;

    g.setColour(juce::Colour(0xff2f7fc4));
    // A name wider than 180 would shrink the rules below 6 units and at last make them negative,
    // hence the minimum.
    g.fillRect(122.0f, 68.0f, juce::jmax(x - 130.0f, 6.0f), 1.0f);
    const float rightRule = x + tw + 8.0f;
    g.fillRect(rightRule, 68.0f, juce::jmax(330.0f - rightRule, 6.0f), 1.0f);

    g.setColour(juce::Colour(0xff8fd0ff));
    g.setFont(nameFont);
    // 73 is the baseline, not the top, which lets the rules at 68 run at about half the height of
    // the capitals.
    g.drawSingleLineText(name, juce::roundToInt(x), 73);

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::italic));
    g.drawText(juce::String::fromUTF8("Die Mastering-Suite mit Assistent – der letzte Schliff für deinen Song"),
               juce::Rectangle<float>(122.0f, 78.0f, 420.0f, 18.0f), juce::Justification::centredLeft, true);
}

//==============================================================================
GlimmerhainEditor::GlimmerhainEditor(GlimmerhainProcessor& p)
    : juce::AudioProcessorEditor(p),
      audioProcessor(p),
      tooltipWindow(this, 600),
      // Given the URL at construction: JUCE 7.0.5's URL assignment copies its empty post data
      // with memcpy from a null pointer.
      websiteLink({}, juce::URL("https://varnelsoft.de")),
      analyzer(p),
      chainStrip(p),
      meterPanel(p),
      assistantOverlay(p),
      bridgeOverlay(p),
      referenceOverlay(p),
      curveOverlay(p)
{
    setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(content);

    websiteLink.setTooltip("varnelsoft.de");
    websiteLink.setTitle("Varnel Soft Website");
    content.addAndMakeVisible(websiteLink);

    analyzerLabel.setText("ANALYZER", juce::dontSendNotification);
    analyzerLabel.setFont(varnel::font(12.0f, varnel::bold).withExtraKerningFactor(0.3f));
    analyzerLabel.setJustificationType(juce::Justification::centredRight);
    // The wide-set caption needs the label's whole width to be read unsqueezed.
    analyzerLabel.setBorderSize({});
    content.addAndMakeVisible(analyzerLabel);

    analyzerSwitch = std::make_unique<ui::Segmented>(*audioProcessor.apvts.getParameter("analyzer"), juce::StringArray());
    analyzerSwitch->buttons[1]->setTooltip("Spektrum vor dem gezeigten Modul");
    analyzerSwitch->buttons[2]->setTooltip("Spektrum nach dem gezeigten Modul");
    analyzerSwitch->buttons[3]->setTooltip("Vorher grau, nachher blau");
    content.addAndMakeVisible(*analyzerSwitch);

    const int monitorEdges[3] { juce::Button::ConnectedOnRight,
                                juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight,
                                juce::Button::ConnectedOnLeft };
    for (int k = 0; k < 3; ++k)
    {
        auto& button = monitorButtons[static_cast<size_t>(k)];
        button.setButtonText(monitorTexts[k]);
        button.setTooltip(juce::String::fromUTF8(monitorTooltips[k]));
        button.setConnectedEdges(monitorEdges[k]);
        button.onClick = [this, k] { setMonitorMode(k); };
        content.addAndMakeVisible(button);
    }
    monitorButtons[2].setColour(juce::TextButton::buttonOnColourId, warmOrange);

    referenceButton.setButtonText("Referenz-Player");
    referenceButton.setTooltip(juce::String::fromUTF8("Referenzsongs laden und mit dem Master vergleichen (auch über Sidechain)"));
    referenceButton.onClick = [this] { openOverlay(referenceOverlay); };
    content.addAndMakeVisible(referenceButton);

    matchLevelButton.setButtonText("pegelgleich");
    matchLevelButton.setClickingTogglesState(true);
    matchLevelButton.setTooltip(juce::String::fromUTF8(
        "Original und Referenz auf die Lautheit des Masters bringen – damit »lauter« nicht als »besser« täuscht"));
    matchLevelAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(audioProcessor.apvts, "match_level", matchLevelButton);
    content.addAndMakeVisible(matchLevelButton);

    assistantButton.setButtonText("Mastering-Assistent");
    assistantButton.setColour(juce::TextButton::buttonColourId, warmOrange);
    assistantButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    assistantButton.setTooltip(juce::String::fromUTF8("Hört deinem Song zu und stellt alle Module passend ein"));
    assistantButton.onClick = [this] { openOverlay(assistantOverlay); };
    content.addAndMakeVisible(assistantButton);

    bridgeButton.setButtonText(juce::String::fromUTF8("KI-Brücke"));
    bridgeButton.setTooltip(juce::String::fromUTF8(
        "Mastering mit Claude oder einem lokalen LLM (MCP): Messwerte teilen, Vorschläge bestätigen"));
    bridgeButton.onClick = [this] { openOverlay(bridgeOverlay); };
    content.addAndMakeVisible(bridgeButton);

    content.addAndMakeVisible(chainStrip);
    content.addAndMakeVisible(meterPanel);
    chainStrip.onSelect = [this](int module) { selectModule(module); };

    for (int index = 0; index < kNumModules; ++index)
        modules[static_cast<size_t>(index)] = makeModulePanel(index);
    for (auto& panel : modules)
        content.addChildComponent(*panel);

    for (auto* overlay : overlays())
    {
        content.addChildComponent(*overlay);
        overlay->onClose = [overlay] { overlay->setVisible(false); };
    }
    assistantOverlay.onOpenCurves = [this] { openOverlay(curveOverlay); };
    if (auto* balance = dynamic_cast<BalancePanel*>(modules[Module::bal].get()))
        balance->onOpenCurves = [this] { openOverlay(curveOverlay); };

    // Children built before they had a parent took their colours from JUCE's default look;
    // now that all of them hang below the editor, they take this one.
    sendLookAndFeelChange();

    setResizable(true, true);
    setResizeLimits(825, 570, 2200, 1520);
    getConstrainer()->setFixedAspectRatio(static_cast<double>(designWidth) / designHeight);
    setSize(designWidth, designHeight);

    selectModule(juce::jlimit(0, kNumModules - 1, audioProcessor.selectedModule.load()));
    startTimerHz(kTickHz);
}

GlimmerhainEditor::~GlimmerhainEditor()
{
    stopTimer();
    // lookAndFeel is a member, so the editor must let go of it before the members are destroyed.
    setLookAndFeel(nullptr);
}

void GlimmerhainEditor::paint(juce::Graphics& g)
{
    // Only the bars beside or above and below the content, where a host's window has another
    // aspect ratio than the design space; the pixels the content covers in part too, so that no
    // seam shows.
    const auto covered = content.getBounds().toFloat().transformedBy(content.getTransform());
    g.excludeClipRegion(juce::Rectangle<int>::leftTopRightBottom(
        static_cast<int>(std::ceil(covered.getX())), static_cast<int>(std::ceil(covered.getY())),
        static_cast<int>(std::floor(covered.getRight())), static_cast<int>(std::floor(covered.getBottom()))));
    if (! g.isClipEmpty())
        g.fillAll(juce::Colour(letterboxColour));
}

void GlimmerhainEditor::resized()
{
    content.setBounds(0, 0, designWidth, designHeight);
    // A host may force a window of another aspect ratio than the constrainer asks for: the
    // content then fits both ways and sits centred.
    const float width = static_cast<float>(getWidth());
    const float height = static_cast<float>(getHeight());
    const float scale = juce::jmin(width / static_cast<float>(designWidth), height / static_cast<float>(designHeight));
    const float left = std::round((width - scale * static_cast<float>(designWidth)) * 0.5f);
    const float top = std::round((height - scale * static_cast<float>(designHeight)) * 0.5f);
    content.setTransform(juce::AffineTransform::scale(scale, scale).translated(left, top));

    websiteLink.setBounds(18, 8, 330, 92);
    assistantButton.setBounds(566, 10, 196, 36);
    bridgeButton.setBounds(566, 50, 196, 24);
    referenceButton.setBounds(566, 78, 196, 24);
    analyzerLabel.setBounds(772, 14, 76, 28);
    analyzerSwitch->setBounds(852, 14, 232, 28);
    for (int k = 0; k < 3; ++k)
        monitorButtons[static_cast<size_t>(k)].setBounds(780 + 72 * k, 52, 72, 28);
    matchLevelButton.setBounds(1000, 52, 84, 28);
    chainStrip.setBounds(16, 110, 1068, 50);
    for (auto& panel : modules)
        panel->setBounds(16, 170, 856, 574);
    meterPanel.setBounds(880, 170, 204, 574);
    for (auto* overlay : overlays())
        overlay->setBounds(0, 104, designWidth, 656);
}

std::unique_ptr<ModulePanel> GlimmerhainEditor::makeModulePanel(int index)
{
    switch (index)
    {
        case Module::eq: return std::make_unique<EqPanel>(audioProcessor, analyzer);
        case Module::match: return std::make_unique<MatchPanel>(audioProcessor, analyzer);
        case Module::bal: return std::make_unique<BalancePanel>(audioProcessor, analyzer);
        case Module::dyn: case Module::imp: case Module::exc: case Module::img:
            return std::make_unique<MultibandPanel>(audioProcessor, analyzer, MultibandSpec::forModule(index));
        case Module::bass: return std::make_unique<BassPanel>(audioProcessor, analyzer);
        default: return std::make_unique<MaximizerPanel>(audioProcessor, analyzer);   // Module::max
    }
}

void GlimmerhainEditor::selectModule(int index)
{
    index = juce::jlimit(0, kNumModules - 1, index);
    selectedModule = index;
    audioProcessor.selectedModule.store(index);
    for (size_t j = 0; j < modules.size(); ++j)
        modules[j]->setVisible(static_cast<int>(j) == index);
    chainStrip.selected = index;
    chainStrip.repaint();
}

void GlimmerhainEditor::openOverlay(OverlayPanel& target)
{
    target.setVisible(true);
    // Hiding the others keeps to one open overlay, wherever the call came from.
    for (auto* overlay : overlays())
        if (overlay != &target)
            overlay->setVisible(false);
    // Passing false leaves the keyboard focus alone, which matters because refreshHeader can open
    // an overlay without a click. The refresh after it fills the panel now instead of at the next
    // tick.
    target.toFront(false);
    target.refresh();
}

void GlimmerhainEditor::setMonitorMode(int mode)
{
    // With source 0 the reference comes from the player, so choosing it with no track loaded opens
    // the overlay for loading one. Other sources need no track. The mode is set in either case.
    const bool fileSource = static_cast<int>(audioProcessor.apvts.getRawParameterValue("ref_source")->load()) == 0;
    if (mode == 2 && fileSource && referenceTrackCount() == 0)
        openOverlay(referenceOverlay);

    // Both switches are written, since a ref_listen left on would win over compare in
    // editor::monitorMode. Mode 0 sets off and off, mode 1 on and off, mode 2 off and on.
    setSwitch(audioProcessor, "compare", mode == 1);
    setSwitch(audioProcessor, "ref_listen", mode == 2);
}

// The one list used for adding, laying out and closing overlays. A new overlay belongs here, but
// its refresh has to be added to the tick separately.
std::array<OverlayPanel*, 4> GlimmerhainEditor::overlays()
{
    return { &assistantOverlay, &bridgeOverlay, &referenceOverlay, &curveOverlay };
}

int GlimmerhainEditor::referenceTrackCount() const
{
    // A waiting thread spins while this is held, so the lock covers nothing more than reading the
    // size.
    const juce::SpinLock::ScopedLockType lock(audioProcessor.referencePlayer.lock);
    return static_cast<int>(audioProcessor.referencePlayer.tracks.size());
}

GlimmerhainEditor::WaitingProposals GlimmerhainEditor::waitingProposals() const
{
    // Proposals change only on the message thread, so they are counted without a lock.
    WaitingProposals waiting;
    if (audioProcessor.bridge == nullptr)
        return waiting;
    for (const auto& proposal : audioProcessor.bridge->proposals)
        if (proposal.status == AiBridge::waiting)
        {
            ++waiting.count;
            // Overwritten by each match, so it ends as the id of the last waiting entry in list
            // order. Waiting A, settled B and waiting C give a count of 2 and the id of C.
            waiting.newestId = proposal.id;
        }
    return waiting;
}

//==============================================================================
void GlimmerhainEditor::timerCallback()
{
    refreshHeader();
    refreshAnalyzer();
    refreshMeters();

    // Hidden panels are not refreshed; a newly selected one catches up on the next tick.
    modules[static_cast<size_t>(selectedModule)]->refresh();

    if (assistantOverlay.isVisible())
        assistantOverlay.refresh();

    setTextIfChanged(assistantButton, editor::assistantButtonText(audioProcessor.assistantState.load(),
                                                                  audioProcessor.assistantProgress.load()));
}

void GlimmerhainEditor::refreshHeader()
{
    const int mode = editor::monitorMode(audioProcessor.apvts.getRawParameterValue("ref_listen")->load(),
                                         audioProcessor.apvts.getRawParameterValue("compare")->load());
    // dontSendNotification keeps this a mere display of the parameters; a notification could be
    // taken for a user's action.
    for (int k = 0; k < 3; ++k)
        monitorButtons[static_cast<size_t>(k)].setToggleState(k == mode, juce::dontSendNotification);

    setTextIfChanged(referenceButton, editor::referenceButtonText(referenceTrackCount()));

    if (referenceOverlay.isVisible())
        referenceOverlay.refresh();
    if (curveOverlay.isVisible())
        curveOverlay.refresh();

    const auto waiting = waitingProposals();
    const bool bridgeOn = audioProcessor.bridge != nullptr && audioProcessor.bridge->enabled.load();
    setTextIfChanged(bridgeButton, editor::bridgeButtonText(waiting.count, bridgeOn));
    const auto colours = editor::bridgeButtonColours(waiting.count, bridgeOn);
    bridgeButton.setColour(juce::TextButton::buttonColourId, colours.body);
    bridgeButton.setColour(juce::TextButton::textColourOffId, colours.text);

    // The count alone would miss one proposal being settled while another arrives: it stays at 1,
    // but the id differs.
    const bool changed = waiting.count != lastPendingProposals || waiting.newestId != lastNewestProposal;
    if (waiting.count > 0 && !bridgeOverlay.isVisible() && changed)
        openOverlay(bridgeOverlay);
    // Stored on every tick, even with the overlay open, so closing it while the same proposals
    // still wait does not make it pop up again. This has to follow the comparison.
    lastPendingProposals = waiting.count;
    lastNewestProposal = waiting.newestId;

    if (bridgeOverlay.isVisible())
        bridgeOverlay.refresh();
}

void GlimmerhainEditor::refreshAnalyzer()
{
    const int mode = static_cast<int>(audioProcessor.apvts.getRawParameterValue("analyzer")->load());

    ui::pull<1>(audioProcessor.preFifo, { &analyzer.preSamples });
    ui::pull<1>(audioProcessor.postFifo, { &analyzer.postSamples });

    if (mode == 1 || mode == 3)
        analyzer.compute(analyzer.preSamples, analyzer.preSpectrum);
    else
        analyzer.clear(analyzer.preSpectrum);

    if (mode == 2 || mode == 3)
        analyzer.compute(analyzer.postSamples, analyzer.postSpectrum);
    else
        analyzer.clear(analyzer.postSpectrum);

    chainStrip.refresh();
}

void GlimmerhainEditor::refreshMeters()
{
    // exchange reads and resets in one atomic step, so a peak written between a separate load and
    // store cannot get lost. It also uses the value up: a second reader would find 0. The
    // correlation is a current value and is just loaded.
    const std::array<float, 4> peaks { audioProcessor.inputPeak[0].exchange(0.0f), audioProcessor.inputPeak[1].exchange(0.0f),
                                       audioProcessor.outputPeak[0].exchange(0.0f), audioProcessor.outputPeak[1].exchange(0.0f) };
    meterPanel.advance(peaks, audioProcessor.correlation.load());
}
