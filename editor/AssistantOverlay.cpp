#include "editor/AssistantOverlay.h"

#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

namespace
{
    juce::String u8(const char* text) { return juce::String::fromUTF8(text); }

    const juce::Colour textLight { 0xffcfe3ff };

    // Both 0 (idle) and 4 (done) lie outside the range, so either one brings the start button
    // back.
    bool isBusy(int state) { return state >= 1 && state <= 3; }

    void setTextIfChanged(juce::Button& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText(text);
    }

    // Indexed by the assistant state, one title for each value from 0 to 4.
    const char* const titles[5] { "Lass Glimmerhain zuhören", "Ich höre zu …", "Werte aus …",
                                  "Feinabstimmung der Lautheit …", "Fertig – dein Master steht" };
}

AssistantOverlay::AssistantOverlay(GlimmerhainProcessor& p)
    : OverlayPanel(p, "MASTERING-ASSISTENT", { 640, 500, 28.0f, 22.0f, 168, 52 }),
      loudnessChoice("Lautheit", "Wie laut der fertige Master werden soll"),
      toneChoice("Klangziel", "Tonale Ausrichtung")
{
    loudnessChoice.attach(processor.apvts, "ast_loud");
    toneChoice.attach(processor.apvts, "ast_tone");
    loudnessChoice.labelWidth = 100;
    toneChoice.labelWidth = 100;

    intensityLabel.setText(u8("Intensität"), juce::dontSendNotification);
    intensityLabel.setFont(varnel::font(12.5f, varnel::bold));

    intensitySlider.setSliderStyle(juce::Slider::LinearHorizontal);
    intensitySlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    intensitySlider.setTooltip("Wie weit der Assistent eingreift: wenig = behutsam, viel = deutlich");
    // Declared after the slider in the class, so it is destroyed first and can still unregister
    // from a living slider.
    intensityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(processor.apvts, "ast_intensity",
                                                                                                  intensitySlider);

    startButton.setButtonText(u8("Zuhören starten"));
    startButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xffff7a2a));
    startButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    startButton.onClick = [this]
    {
        processor.startAssistant();
        refresh();
    };

    evaluateButton.setButtonText("Jetzt auswerten");
    evaluateButton.setTooltip(u8("Mit dem bisher Gehörten auswerten (mindestens 3 Sekunden)"));
    // Only raises a flag; the state itself is unchanged here, so there is nothing new for
    // refresh() to show yet.
    evaluateButton.onClick = [this] { processor.assistantEvaluateNow.store(true); };

    cancelButton.setButtonText("Abbrechen");
    cancelButton.onClick = [this]
    {
        // Writing 0 is the whole cancellation on this side: the refresh that follows finds the
        // panel idle and unlocks the choices.
        processor.assistantState.store(0);
        refresh();
    };

    curvesButton.setButtonText(u8("Zielkurven …"));
    curvesButton.setTooltip(u8("Eigene Zielkurve aus deinen Lieblings-Masters lernen oder wählen"));
    curvesButton.onClick = [this]
    {
        // Calling an empty std::function throws, so the button does nothing until the owner has
        // set the callback.
        if (onOpenCurves)
            onOpenCurves();
    };

    for (auto* child : std::initializer_list<juce::Component*> { &curvesButton, &loudnessChoice, &toneChoice, &intensityLabel,
                                                                 &intensitySlider, &startButton, &evaluateButton, &cancelButton })
        addAndMakeVisible(*child);
    // The children added above lie over the base class's button; this lifts it back on top without
    // taking the keyboard focus.
    closeButton.toFront(false);

    // Has to follow addAndMakeVisible, which shows every button: this call hides those that do not
    // fit the current state.
    refresh();
}

AssistantOverlay::~AssistantOverlay() = default;

void AssistantOverlay::refresh()
{
    // Read once, so that all controls below follow the same value even if the state changes
    // meanwhile.
    const int s = processor.assistantState.load();
    const bool busy = isBusy(s);

    for (auto* control : std::initializer_list<juce::Component*> { &loudnessChoice, &toneChoice, &intensitySlider, &curvesButton })
    {
        control->setEnabled(! busy);
        control->setAlpha(busy ? 0.35f : 1.0f);
    }

    // Start and evaluate occupy the same spot, so their conditions must exclude each other. In
    // states 2 and 3 neither shows and only cancel remains.
    startButton.setVisible(! busy);
    setTextIfChanged(startButton, u8(s == 4 ? "Nochmal zuhören" : "Zuhören starten"));
    evaluateButton.setVisible(s == 1);
    cancelButton.setVisible(busy);
    setTextIfChanged(closeButton, u8(s == 4 ? "Fertig" : busy ? "Ausblenden" : "Schließen"));

    // While busy the progress moves without a change of state, so each refresh repaints. Otherwise
    // one repaint per change is enough: going from 3 to 4 draws the report once.
    if (busy || s != lastState)
    {
        lastState = s;
        repaint();
    }
}

void AssistantOverlay::resized()
{
    // The base class runs first, because every position below is taken relative to its panel.
    OverlayPanel::resized();
    const int x = static_cast<int>(panel.getX());
    // The rows are counted upwards from the bottom edge. Rows of 28 at 176, 138 and 100 above it
    // leave gaps of 10.
    const int b = static_cast<int>(panel.getY() + 500.0f);

    loudnessChoice.setBounds(x + 28, b - 176, 584, 28);
    toneChoice.setBounds(x + 28, b - 138, 434, 28);
    curvesButton.setBounds(x + 472, b - 138, 140, 28);
    intensityLabel.setBounds(x + 28, b - 100, 100, 28);
    intensitySlider.setBounds(x + 128, b - 100, 484, 28);
    startButton.setBounds(x + 28, b - 52, 200, 32);
    evaluateButton.setBounds(x + 28, b - 52, 160, 32);
    cancelButton.setBounds(x + 198, b - 52, 130, 32);
    closeButton.setBounds(x + 472, b - 52, 140, 32);
}

void AssistantOverlay::paint(juce::Graphics& g)
{
    OverlayPanel::paint(g);
    const int s = juce::jlimit(0, 4, processor.assistantState.load());

    auto area = panel.reduced(28.0f, 22.0f);
    area.removeFromTop(16.0f);
    drawTitle(g, u8(titles[s]), area.removeFromTop(34.0f), 24.0f);

    area.removeFromTop(4.0f);
    g.setColour(textLight);
    g.setFont(varnel::font(13.0f, varnel::regular));

    if (s == 0)
    {
        g.drawFittedText(u8("Spiele den lautesten, typischsten Teil deines Songs ab, am besten den Refrain. Der Assistent hört "
                            "15 Sekunden zu, misst Klangbalance, Dynamik, Stereobild und Lautheit und stellt danach Equalizer, "
                            "Tonbalance, Dynamik, Imager, Exciter und Maximizer ein. Zum Schluss gleicht er die Lautheit am "
                            "Ausgang fein ab."),
                         area.withHeight(juce::jmin(area.getHeight(), 78.0f)).toNearestInt(), juce::Justification::topLeft, 5, 1.0f);
        return;
    }

    if (isBusy(s))
    {
        g.drawFittedText(u8(s == 1 ? "Spiel den Song ab (Refrain oder lautester Teil). Stille wird übersprungen."
                                   : "Die Module sind eingestellt. Lass den Song weiterlaufen, damit die Lautheit am Ausgang stimmt."),
                         area.removeFromTop(40.0f).toNearestInt(), juce::Justification::topLeft, 3, 1.0f);

        const auto bar = area.removeFromTop(18.0f);
        const float progress = juce::jlimit(0.0f, 1.0f, processor.assistantProgress.load());
        g.setColour(juce::Colour(0xff061430));
        g.fillRoundedRectangle(bar, 9.0f);
        g.setGradientFill(juce::ColourGradient::horizontal(juce::Colour(0xffffcf3f), bar.getX(), juce::Colour(0xffff7a2a), bar.getRight()));
        g.fillRoundedRectangle(bar.withWidth(juce::jmax(bar.getWidth() * progress, 18.0f)), 9.0f);
        g.setColour(textLight);
        g.setFont(varnel::font(12.0f, varnel::bold));
        g.drawText(juce::String(juce::roundToInt(progress * 100.0f)) + " %", bar, juce::Justification::centred, false);
        return;
    }

    juce::StringArray report;
    {
        const juce::ScopedLock sl(processor.assistantLock);
        report = processor.assistantReport;
    }
    for (const auto& line : report)
    {
        const auto row = area.removeFromTop(20.0f);
        g.setColour(juce::Colour(0xffffcf3f));
        g.fillEllipse(row.getX(), row.getY() + 7.0f, 6.0f, 6.0f);
        g.setColour(textLight);
        g.setFont(varnel::font(13.0f, varnel::regular));
        g.drawText(line, juce::Rectangle<float>(row.getX() + 14.0f, row.getY(), juce::jmax(row.getWidth() - 14.0f, 0.0f), 20.0f),
                   juce::Justification::centredLeft, true);
    }
    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::italic));
    g.drawFittedText(u8("Alle Einstellungen sind normale Regler: Klicke die Module in der Kette an, um sie anzupassen. Mit "
                        "»Original hören« vergleichst du pegelgleich mit dem Ausgangsmaterial."),
                     area.withHeight(juce::jmin(area.getHeight(), 40.0f)).toNearestInt(), juce::Justification::topLeft, 3, 1.0f);
}
