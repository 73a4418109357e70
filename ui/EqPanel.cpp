#include "ui/EqPanel.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

namespace
{
    struct KnobRow
    {
        const char* name;
        const char* tooltip;
        const char* suffix;
    };

    const KnobRow kKnobs[7] {
        { "Frequenz", "Frequenz des Bands", "freq" },
        { "Gain", "Anhebung oder Absenkung", "gain" },
        { "Q", "Güte: klein = breit, groß = schmal", "q" },
        { "Dynamik", "Zusätzliche Regelung bei lautem Signal: negativ absenken, positiv anheben. 0 = statisch", "range" },
        { "Schwelle", "Ab diesem Pegel im Band greift die Dynamik", "thresh" },
        { "Attack", "Wie schnell die Dynamik zugreift", "attack" },
        { "Release", "Wie schnell sie wieder loslässt", "release" },
    };

    // JUCE's plain `const char*` constructor expects ASCII, so texts with umlauts, dashes or
    // middle dots have to come through here.
    juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

    void setEnabledLook(juce::Component& c, bool enabled)
    {
        c.setEnabled(enabled);
        c.setAlpha(enabled ? 1.0f : 0.35f);
    }
}

EqPanel::EqPanel(GlimmerhainProcessor& p, ui::AnalyzerData& a)
    : ModulePanel(p, a),
      display(p, a),
      typeChoice("Typ", "Filtertyp"),
      slopeChoice("Steilheit", utf8("Flankensteilheit für Low Cut und High Cut")),
      channelChoice("Kanal", "Stereo, links, rechts, Mitte oder Seiten")
{
    addAndMakeVisible(display);

    // Added after the display, which it overlaps, so that it lies in front and receives its own
    // clicks.
    scaleSwitch = std::make_unique<ui::Segmented>(*processor.apvts.getParameter("eq_scale"), juce::StringArray());
    addAndMakeVisible(*scaleSwitch);

    for (int i = 0; i < 8; ++i)
    {
        auto& button = bandButtons[static_cast<size_t>(i)];
        button.setButtonText(juce::String(i + 1));
        button.setConnectedEdges((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < 7 ? juce::Button::ConnectedOnRight : 0));
        button.setTooltip("Band " + juce::String(i + 1) + utf8(" wählen (ein unbenutztes Band wird als Glocke angelegt)"));
        button.onClick = [this, i] { bandButtonClicked(i); };
        addAndMakeVisible(button);
    }

    onButton.setButtonText("Aktiv");
    onButton.setClickingTogglesState(true);
    onButton.setTooltip(utf8("Band ein- oder ausschalten, ohne es zu löschen"));
    addAndMakeVisible(onButton);
    deleteButton.setButtonText(utf8("Löschen"));
    deleteButton.onClick = [this] { deleteClicked(); };
    addAndMakeVisible(deleteButton);

    // All bands share the same choice lists.
    const std::pair<ui::Choice*, const char*> choices[3] { { &typeChoice, "type" }, { &slopeChoice, "slope" }, { &channelChoice, "place" } };
    for (const auto& [choice, suffix] : choices)
    {
        // Item IDs start at 1 because JUCE uses 0 for "nothing selected". The lists are filled
        // before selectBand() attaches the boxes to a parameter.
        choice->combo.addItemList(processor.apvts.getParameter(GlimmerhainProcessor::bandId(0, suffix))->getAllValueStrings(), 1);
        addAndMakeVisible(*choice);
    }

    for (size_t k = 0; k < knobs.size(); ++k)
    {
        knobs[k] = std::make_unique<ui::Knob>(kKnobs[k].name, utf8(kKnobs[k].tooltip));
        addAndMakeVisible(*knobs[k]);
    }

    display.onSelect = [this](int band) { selectBand(band); };

    // Start on the lowest used band. If there is one, selectInDisplay() already reaches
    // selectBand() through onSelect and the second call returns at once. If there is none, the
    // display already holds -1 and stays silent, so the direct call is what sets up the empty
    // state: shownBand starts at -2, which differs from -1.
    int first = -1;
    for (int b = 0; b < 8 && first < 0; ++b)
        if (raw(b, "used") > 0.5f)
            first = b;
    selectInDisplay(first);
    selectBand(first);
}

EqPanel::~EqPanel()
{
    // The callback captures `this`, and `display` is destroyed after the controls declared below
    // it, so it must not be able to call back into them.
    display.onSelect = nullptr;
    onAttachment.reset();
    for (auto& knob : knobs)
        knob->attachment.reset();
}

float EqPanel::raw(int band, const char* suffix) const
{
    return processor.apvts.getRawParameterValue(GlimmerhainProcessor::bandId(band, suffix))->load();
}

// Wrapped in a gesture so that the host sees one complete edit. The values 0 and 1 are normalised,
// as setValueNotifyingHost() requires.
void EqPanel::setUsed(int band, bool used)
{
    if (auto* p = processor.apvts.getParameter(GlimmerhainProcessor::bandId(band, "used")))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(used ? 1.0f : 0.0f);
        p->endChangeGesture();
    }
}

void EqPanel::selectInDisplay(int band)
{
    if (display.selected == band)
        return;
    // Set before the callback: selectBand() ends in refresh(), which reads display.selected and
    // would otherwise switch the panel straight back to the old band.
    display.selected = band;
    if (display.onSelect)
        display.onSelect(band);
    display.repaint();
}

void EqPanel::bandButtonClicked(int band)
{
    // An unused band comes up with its stored values: a bell at its default frequency.
    if (raw(band, "used") <= 0.5f)
        setUsed(band, true);
    selectInDisplay(band);
}

void EqPanel::deleteClicked()
{
    if (display.selected < 0)
        return;
    setUsed(display.selected, false);
    display.selected = -1;
    if (display.onSelect)
        display.onSelect(-1);
    display.repaint();
}

// Example: type 3 with slope 0 enables the slope box but neither gain, Q nor dynamics; with slope
// 1 it gains Q. Type 5 has Q but no gain, slope or dynamics.
bool EqPanel::controlApplies(int control, int type, int slope)
{
    const bool cut = type == 3 || type == 4;
    switch (control)
    {
        case slopeControl: return cut;
        case 1: return type < 3;                  // Gain
        case 2: return !cut || slope > 0;         // Q: a 6 dB/Okt cut has none
        case 3: case 4: case 5: case 6: return type < 3;   // only bells and shelves act dynamically
        default: return true;                     // Frequenz and the band's own controls
    }
}

void EqPanel::selectBand(int band)
{
    if (band == shownBand)
        return;
    // Stored before refresh() runs, so that the two functions, which call each other, settle
    // instead of recursing.
    shownBand = band;

    for (auto& knob : knobs)
        knob->attachment.reset();
    // Released before the new attachment is built. Otherwise both would listen to onButton, and
    // setting it to the new band's state could be written into the old band.
    onAttachment.reset();

    if (band < 0)
    {
        // Unbound knobs show no number rather than the last band's or a bare default.
        for (auto& knob : knobs)
        {
            knob->slider.textFromValueFunction = [](double) { return juce::String::fromUTF8("–"); };
            knob->slider.updateText();
        }
    }
    else
    {
        for (size_t k = 0; k < knobs.size(); ++k)
            knobs[k]->attach(processor.apvts, GlimmerhainProcessor::bandId(band, kKnobs[k].suffix));
        onAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
            processor.apvts, GlimmerhainProcessor::bandId(band, "on"), onButton);
        typeChoice.attach(processor.apvts, GlimmerhainProcessor::bandId(band, "type"));
        slopeChoice.attach(processor.apvts, GlimmerhainProcessor::bandId(band, "slope"));
        channelChoice.attach(processor.apvts, GlimmerhainProcessor::bandId(band, "place"));
    }

    // A key built in refresh() has at least eight characters, so an empty one never matches and
    // the restyling is certain to run.
    stateKey.clear();
    refresh();
}

void EqPanel::refresh()
{
    const int sel = display.selected;
    // Covers a band whose "used" parameter is switched off elsewhere, by the host for instance,
    // while it is still selected.
    const int d = sel >= 0 && sel < 8 && raw(sel, "used") > 0.5f ? sel : -1;
    if (d != shownBand)
    {
        // Re-attaching under a knob being turned would leave the host inside its gesture:
        // follow once the mouse is up.
        for (auto& knob : knobs)
            if (knob->slider.isMouseButtonDown())
                return;
        selectBand(d);
        return;
    }

    const int type = d >= 0 ? juce::jlimit(0, 6, static_cast<int>(raw(d, "type"))) : 0;
    const int slope = d >= 0 ? juce::jlimit(0, 5, static_cast<int>(raw(d, "slope"))) : 0;
    const bool on = d >= 0 && raw(d, "on") > 0.5f;

    // Fingerprint of everything the styling below depends on. With band index 1 selected, type 0,
    // on, slope 2, and the first two bands used, it reads "1|0|1|2uu------". Anything new that
    // affects the styling has to be added here, or its changes will not show.
    juce::String key;
    if (d >= 0)
        key << d << "|" << type << "|" << (on ? "1" : "0") << "|" << slope;
    for (int b = 0; b < 8; ++b)
        key << (raw(b, "used") > 0.5f ? "u" : "-");
    if (key == stateKey)
        return;
    stateKey = key;

    const bool any = d >= 0;
    for (auto* c : std::initializer_list<juce::Component*> { &onButton, &deleteButton, &typeChoice, &channelChoice })
        setEnabledLook(*c, any);
    setEnabledLook(slopeChoice, any && controlApplies(slopeControl, type, slope));
    for (size_t k = 0; k < knobs.size(); ++k)
        setEnabledLook(*knobs[k], any && controlApplies(static_cast<int>(k), type, slope));

    for (int i = 0; i < 8; ++i)
    {
        auto& button = bandButtons[static_cast<size_t>(i)];
        const auto c = EqDisplay::bandColour(i);
        const bool used = raw(i, "used") > 0.5f;
        // The cast selects the 8-bit overload of withAlpha(): 0x59 is 89 of 255, about 35 %
        // opacity.
        button.setColour(juce::TextButton::buttonColourId, used ? c.withAlpha(static_cast<juce::uint8>(0x59)) : juce::Colour(0x14ffffff));
        button.setColour(juce::TextButton::buttonOnColourId, c);
        button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xff061430));
        button.setColour(juce::TextButton::textColourOffId, used ? juce::Colours::white : juce::Colour(0xffa9bbd6));
        // Clicking does not toggle these buttons; the lit one follows the selection from here,
        // without notification so that no click handler runs.
        button.setToggleState(i == d, juce::dontSendNotification);
    }

    accent = d < 0 ? juce::Colour(0xff1d3b66) : EqDisplay::bandColour(d);

    // Stays empty exactly when no band is shown, which paint() uses to choose the fallback text.
    infoText.clear();
    if (d >= 0)
    {
        infoText << "Band " << (d + 1);
        if (!on)
            infoText << utf8(" · ausgeschaltet");
        // The Option key of the original hint is Alt on this platform.
        infoText << utf8(" · Ziehen im Bild: Frequenz/Gain · Mausrad: Q · Alt ziehen: Dynamik");
    }
    repaint();
}

void EqPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    display.setBounds(0, 0, w, 340);
    scaleSwitch->setBounds(w - 246, 8, 200, 22);
    bandArea = { 0, 350, 262, h - 350 };
    knobArea = { 270, 350, w - 270, h - 350 };

    for (int i = 0; i < 8; ++i)
        bandButtons[static_cast<size_t>(i)].setBounds(14 + 29 * i, 380, 29, 26);
    onButton.setBounds(14, 414, 114, 24);
    deleteButton.setBounds(134, 414, 114, 24);
    typeChoice.setBounds(14, 448, 234, 26);
    slopeChoice.setBounds(14, 482, 234, 26);
    channelChoice.setBounds(14, 516, 234, 26);

    // Example: at a width of 1000 the knob card is 730 wide, so each knob gets (730 - 16) / 7 =
    // 102 pixels and dynamicsX is 270 + 306 + 18 = 594. Any remainder of the division stays free
    // at the right.
    const int kw = (knobArea.getWidth() - 16) / 7;
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds(knobArea.getX() + 8 + static_cast<int>(k) * kw, knobArea.getY() + 30, kw, 150);
    dynamicsX = knobArea.getX() + 3 * kw + 18;
}

void EqPanel::paint(juce::Graphics& g)
{
    const auto band = bandArea.toFloat();
    const auto knob = knobArea.toFloat();
    ui::paintCard(g, band);
    ui::paintCard(g, knob);

    g.setColour(accent);
    g.fillRoundedRectangle(band.getX() + 14.0f, band.getY() + 1.0f, band.getWidth() - 28.0f, 2.5f, 1.25f);

    ui::heading(g, "BAND", { band.getX() + 14.0f, band.getY() + 8.0f, 100.0f, 16.0f });
    ui::heading(g, "FILTER", { knob.getX() + 14.0f, knob.getY() + 8.0f, 100.0f, 16.0f });
    ui::heading(g, "DYNAMIK", { static_cast<float>(dynamicsX), knob.getY() + 8.0f, 100.0f, 16.0f });

    g.setColour(juce::Colour(0xff1d3b66));
    // Ten pixels left of the heading is exactly the left edge of knob 3, so the line separates
    // filter and dynamics knobs at any width.
    g.fillRect(static_cast<float>(dynamicsX) - 10.0f, knob.getY() + 14.0f, 1.0f, knob.getHeight() - 44.0f);

    const bool hint = infoText.isNotEmpty();
    g.setColour(juce::Colour(hint ? 0xffcfe3ff : 0xffa9bbd6));
    g.setFont(varnel::font(11.5f, hint ? varnel::regular : varnel::italic));
    // The hint takes the bottom 28 pixels of the card: a 20 pixel text box ending 4 pixels above
    // the edge. The limits keep its size from going negative when the panel is very small.
    const float th = juce::jmin(knob.getHeight(), 28.0f);
    g.drawText(hint ? infoText : utf8("Kein Band ausgewählt – Doppelklick in die Kurve oder auf eine Nummer klicken"),
               juce::Rectangle<float>(knob.getX() + 12.0f, knob.getBottom() - th + 4.0f, juce::jmax(knob.getWidth() - 24.0f, 0.0f),
                                      juce::jmax(th - 8.0f, 0.0f)),
               juce::Justification::centred, true);
}
