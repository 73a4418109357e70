#include "ui/BalancePanel.h"

#include "processor/GlimmerhainProcessor.h"
#include "processor/dsp/ToneBalance.h"
#include "ui/AnalyzerData.h"
#include "ui/PanelDrawing.h"
#include "ui/VarnelLookAndFeel.h"

namespace
{
    // Index into processor.moduleOn; it must match the processor's module order.
    constexpr int kBalanceModule = 2;
}

BalancePanel::BalancePanel(GlimmerhainProcessor& p, ui::AnalyzerData& a)
    : ModulePanel(p, a),
      targetChoice("Ziel", "Klangziel, an dem sich die Tonbalance ausrichtet"),
      speedChoice("Tempo", "Wie schnell die Tonbalance nachregelt"),
      amountKnob(juce::String::fromUTF8("Stärke"), "Wie weit die Abweichung zum Ziel ausgeglichen wird"),
      tiltKnob("Neigung", "Zielkurve heller (positiv) oder dunkler (negativ)"),
      clarityKnob("Klarheit", juce::String::fromUTF8("Hebt verdeckte Mitten und Höhen zusätzlich an"))
{
    targetChoice.attach(p.apvts, "bal_target");
    speedChoice.attach(p.apvts, "bal_speed");
    amountKnob.attach(p.apvts, "bal_amount");
    tiltKnob.attach(p.apvts, "bal_tilt");
    clarityKnob.attach(p.apvts, "bal_clarity");

    for (juce::Component* c : std::initializer_list<juce::Component*> { &targetChoice, &speedChoice, &amountKnob, &tiltKnob, &clarityKnob })
        addAndMakeVisible(*c);

    curvesButton.setButtonText(juce::String::fromUTF8("Eigene Zielkurven …"));
    curvesButton.setTooltip("Das Klangziel aus deinen Lieblings-Masters lernen");
    curvesButton.onClick = [this]
    {
        if (onOpenCurves)
            onOpenCurves();
    };
    addAndMakeVisible(curvesButton);
}

BalancePanel::~BalancePanel() = default;

void BalancePanel::resized()
{
    const auto cards = ui::panelCards(getWidth(), getHeight());
    displayArea = cards.display;
    controlsArea = cards.controls;

    const int x0 = controlsArea.getX();
    const int y0 = controlsArea.getY();
    // Rows start 38 px apart and are 28 high, leaving 10 px gaps; the button ends at y0 + 138, and
    // the text in paint() starts 10 px below it at 148.
    targetChoice.setBounds(x0 + 14, y0 + 34, 300, 28);
    speedChoice.setBounds(x0 + 14, y0 + 72, 300, 28);
    curvesButton.setBounds(x0 + 14, y0 + 110, 300, 28);
    amountKnob.setBounds(x0 + 360, y0 + 34, 116, 124);
    tiltKnob.setBounds(x0 + 490, y0 + 34, 116, 124);
    clarityKnob.setBounds(x0 + 620, y0 + 34, 116, 124);
}

void BalancePanel::refresh()
{
    // Only the display card shows the processor's values.
    auto& state = displayShown.next();
    state.add(processor.moduleOn[kBalanceModule]->load() > 0.5f).add(processor.getSampleRate());
    // The target line is drawn from the chosen target and the tilt, also while the module is off.
    for (size_t band = 0; band < static_cast<size_t>(ms::kOctaveBands); ++band)
        state.add(processor.params->toneTarget[band].load(std::memory_order_relaxed))
            .add(processor.balanceGainsDb[band].load(std::memory_order_relaxed))
            .add(processor.balanceLevelsDb[band].load(std::memory_order_relaxed));
    state.add(processor.params->get(glim::ParamPointers::balTilt));
    state.add(displayArea.getWidth()).add(displayArea.getHeight());
    if (displayShown.changed())
        repaint(displayArea.getSmallestIntegerContainer());
}

void BalancePanel::paint(juce::Graphics& g)
{
    const auto plot = ui::correctionPlotArea(displayArea);
    const ui::FreqMap map { plot, 20.0, 20000.0 };
    const auto y = [&plot](float db) { return ui::yForDb(plot, db); };

    ui::displayBackground(g, displayArea);
    ui::drawFreqGrid(g, map);
    ui::drawDbGrid(g, plot, 12.0f, 3.0f);

    const bool on = processor.moduleOn[kBalanceModule]->load() > 0.5f;

    // The target as the module aims for it, from what the control timer keeps and the tilt:
    // known without audio, so it shows while the module is off or has never run. While it
    // runs, this is what it publishes.
    float chosen[ms::kOctaveBands];
    float targets[ms::kOctaveBands];
    for (int i = 0; i < ms::kOctaveBands; ++i)
        chosen[i] = processor.params->toneTarget[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    ms::balanceTargetShape(chosen, processor.params->get(glim::ParamPointers::balTilt), targets);

    float gains[ms::kOctaveBands];
    juce::Path target;
    for (int i = 0; i < ms::kOctaveBands; ++i)
    {
        const auto band = static_cast<size_t>(i);
        const float x = map.xForHz(ms::kOctaveCentres[i]);
        const juce::Point<float> point { x, y(targets[i]) };
        if (i == 0)
            target.startNewSubPath(point);
        else
            target.lineTo(point);

        gains[i] = processor.balanceGainsDb[band].load(std::memory_order_relaxed);
        if (on)
        {
            const float zero = y(0.0f);
            const float level = y(processor.balanceLevelsDb[band].load(std::memory_order_relaxed));
            g.setColour(juce::Colour(0x732aa7ff));
            g.fillRoundedRectangle(x - 10.0f, juce::jmin(zero, level), 20.0f, std::abs(level - zero), 3.0f);
        }
    }

    juce::Path dashed;
    const float dashes[2] { 5.0f, 4.0f };
    juce::PathStrokeType(1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt).createDashedStroke(dashed, target, dashes, 2);
    g.setColour(juce::Colour(0xd9ffcf3f));
    g.fillPath(dashed);

    if (on)
    {
        const double fs = ui::drawingRate(processor.getSampleRate());
        const auto curve = ui::correctionCurve(ui::balanceBells(gains, fs), map, fs, 0.0f);
        ui::strokeCorrectionCurve(g, curve, plot, juce::Colour(0x40ffcf3f));
    }
    else
    {
        // On a dark backing, so the message stays readable where the target line crosses it.
        const juce::String message("Tonbalance ist aus: Punkt in der Modulkette einschalten");
        const auto font = varnel::font(14.0f, varnel::bold);
        const float width = juce::jmin(plot.getWidth(), font.getStringWidthFloat(message) + 24.0f);
        g.setColour(juce::Colour(0xd9061430));
        g.fillRoundedRectangle(juce::Rectangle<float>(width, 26.0f).withCentre(plot.getCentre()), 6.0f);
        g.setColour(juce::Colour(0xcccfe3ff));
        g.setFont(font);
        g.drawText(message, plot, juce::Justification::centred, true);
    }

    ui::drawLegend(g, plot, { { "- - Ziel", 0xffffcf3f, 12.0f, 90.0f }, { "Balken: Balance jetzt", 0xff8fd0ff, 90.0f, 160.0f },
                              { "Linie: Korrektur", 0xffff7a2a, 240.0f, 160.0f } });

    ui::paintPanelCards(g, displayArea, controlsArea);

    const auto c = controlsArea;
    ui::heading(g, "TONBALANCE", { static_cast<float>(c.getX() + 14), static_cast<float>(c.getY() + 8),
                                   static_cast<float>(juce::jmax(0, c.getWidth() - 28)), 16.0f });

    g.setColour(varnel::cardText);
    g.setFont(varnel::font(12.0f, varnel::italic));
    g.drawFittedText(juce::String::fromUTF8("Die Tonbalance vergleicht laufend zehn Oktavbänder mit der Zielkurve und gleicht "
                                            "Abweichungen sanft aus – wie ein Toningenieur, der den Mix über den ganzen Song "
                                            "im Gleichgewicht hält."),
                     { c.getX() + 14, c.getY() + 148, 300, 80 }, juce::Justification::topLeft, 6, 1.0f);
}
