#include "ui/MultibandPanel.h"

#include "assistant/Vocabulary.h"
#include "processor/Formatters.h"
#include "processor/GlimmerhainProcessor.h"
#include "processor/Modules.h"
#include "ui/AnalyzerData.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>

namespace
{
    // The texts hold umlauts and dashes, which the plain const char* constructor of juce::String
    // does not decode as UTF-8.
    juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

    // The band cards' range line sits below the caption (beside it "1.00 kHz – 6.00 kHz" would
    // not fit a card), so the controls start this much lower than the caption line alone needs.
    constexpr int kRangeLine = 12;
}

// Per-band ids are short and get the prefix and band number added later, while global ids such as
// "dyn_mix" are complete parameter ids and are used as they stand. The trailing true on an entry
// makes it a choice box instead of a knob. An index without a case returns an empty spec.
MultibandSpec MultibandSpec::forModule(int module)
{
    switch (module)
    {
        case 3:
            return { "dyn",
                     { { "thresh", "Schwelle", "Ab diesem Pegel im Band wird komprimiert" },
                       { "ratio", "Ratio", "Verhältnis oberhalb der Schwelle" },
                       { "gain", "Gain", "Pegel des Bands nach der Kompression" },
                       { "attack", "Attack", "Wie schnell der Kompressor zugreift" },
                       { "release", "Release", "Wie schnell er wieder loslässt" } },
                     { { "dyn_mix", "Mix", "Parallelkompression: Anteil des komprimierten Signals" } },
                     "Kompressor je Band, Stereo verkoppelt, weiches Knie. Mix unter 100 % ergibt Parallelkompression.",
                     false };
        case 5:
            return { "imp",
                     { { "punch", "Punch", "Positiv: Anschläge betonen. Negativ: glätten" } },
                     {},
                     "Impact formt die Mikrodynamik je Band: mehr Schlag oder weichere Einsätze, ohne den Pegel zu ändern.",
                     false };
        case 6:
            return { "exc",
                     { { "drive", "Menge", "Stärke der Sättigung in diesem Band" },
                       { "mode", "Art", "Röhre: warm, gerade Obertöne. Band: weich. Warm: rund. Kristall: hell, ungerade Obertöne", true } },
                     { { "exc_mix", "Mix", "Anteil der Obertöne im Gesamtsignal" } },
                     nullptr,
                     false };
        case 7:
            return { "img",
                     { { "width", "Breite", "-100 % = mono, 0 = unverändert, +100 % = doppelt so breit" },
                       { "stereoize", "Stereoize", "Macht Monoanteile breiter (monokompatibel)" } },
                     {},
                     nullptr,
                     true };
        default:
            return {};
    }
}

MultibandPanel::MultibandPanel(GlimmerhainProcessor& p, ui::AnalyzerData& a, MultibandSpec s)
    : ModulePanel(p, a), display(p, a, s.prefix), spec(std::move(s))
{
    addAndMakeVisible(display);

    // The parameter is dereferenced unchecked, so the spec's prefix must belong to a module that
    // has a "_bands" parameter.
    bandSwitch = std::make_unique<ui::Segmented>(*processor.apvts.getParameter(juce::String(spec.prefix) + "_bands"),
                                                 juce::StringArray { "1", "2", "3", "4" });
    addAndMakeVisible(*bandSwitch);

    bandsLabel.setText(utf8("BÄNDER"), juce::dontSendNotification);
    bandsLabel.setFont(varnel::font(11.5f, varnel::bold).withExtraKerningFactor(0.3f));
    bandsLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(bandsLabel);

    // Controls exist for all four bands from the start, whatever the current count, so a change of
    // bands only has to enable or dim them. The compressor gets 20 band knobs this way. Each list
    // keeps the order of the spec, and resized() places by that order.
    for (int band = 0; band < 4; ++band)
        for (const auto& k : spec.perBand)
        {
            const auto id = assistant::bandParam(spec.prefix, band, k.id);
            if (k.isChoice)
            {
                auto choice = std::make_unique<ui::Choice>(utf8(k.label), utf8(k.tooltip));
                choice->labelWidth = 44;
                choice->attach(processor.apvts, id);
                addAndMakeVisible(*choice);
                bandChoices[static_cast<size_t>(band)].push_back(std::move(choice));
            }
            else
            {
                auto knob = std::make_unique<ui::Knob>(utf8(k.label), utf8(k.tooltip));
                knob->attach(processor.apvts, id);
                addAndMakeVisible(*knob);
                bandKnobs[static_cast<size_t>(band)].push_back(std::move(knob));
            }
        }

    for (const auto& k : spec.global)
    {
        auto knob = std::make_unique<ui::Knob>(utf8(k.label), utf8(k.tooltip));
        knob->attach(processor.apvts, k.id);
        addAndMakeVisible(*knob);
        globalKnobs.push_back(std::move(knob));
    }

    if (spec.showScope)
    {
        scope = std::make_unique<Vectorscope>(processor);
        addAndMakeVisible(*scope);
    }

    // The callback captures this panel, so the destructor clears it before the members go.
    display.bandOverlay = [this](juce::Graphics& g, juce::Rectangle<float> area, int band) { paintOverlay(g, area, band); };
}

MultibandPanel::~MultibandPanel()
{
    display.bandOverlay = nullptr;
}

// Finds the module by comparing keys; without a match it gives -1, which refresh() treats as
// switched off.
int MultibandPanel::moduleIndex() const
{
    for (int m = 0; m < kNumModules; ++m)
        if (juce::String(kModuleKeys[m]) == spec.prefix)
            return m;
    return -1;
}

// Peak hold with a fall of 15 % per tick, which halves a value in a little over four ticks. Gain
// reduction is negative, so for "dyn" the lower value wins: shown -6 with fresh -2 gives -5.1. For
// "imp" the larger magnitude wins and brings its sign along: shown 3 with fresh -4 gives -4, but
// with fresh -2 it gives 2.55. Other prefixes keep the shown value.
float MultibandPanel::nextBandValue(const juce::String& prefix, float shown, float fresh)
{
    if (prefix == "dyn")
        return fresh < shown ? fresh : 0.85f * shown;
    if (prefix == "imp")
        return std::abs(shown) < std::abs(fresh) ? fresh : 0.85f * shown;
    return shown;
}

juce::String MultibandPanel::bandValueText(const juce::String& prefix, float v)
{
    // One formatter for every one-decimal value, so a decayed value never reads "-0.0 dB".
    if (prefix == "dyn" || prefix == "imp")
        return params::dbText(v, 0);
    if (prefix == "exc")
        return params::pctText(v, 0);
    if (prefix == "img")
        return params::signedPctText(v, 0);
    return {};
}

juce::StringArray MultibandPanel::bandValueForms(const juce::String& prefix, float v)
{
    juce::StringArray forms;
    const auto full = bandValueText(prefix, v);
    if (full.isEmpty())
        return forms;
    forms.add(full);
    forms.add(full.upToLastOccurrenceOf(" ", false, false));
    // A whole number of dB, with the sign the one-decimal form has.
    if (prefix == "dyn" || prefix == "imp")
    {
        const auto number = forms[1];
        const int whole = juce::roundToInt(v);
        const auto rounded = (number.startsWithChar('+') && whole > 0 ? "+" : "") + juce::String(whole);
        if (rounded != number)
            forms.add(rounded == "-0" ? juce::String("0") : rounded);
    }
    return forms;
}

// The outer ends are fixed at 20 Hz and 20 kHz. With two bands and the first crossover at 200 Hz,
// band 0 runs from 20 Hz to 200 Hz and band 1 from 200 Hz to 20 kHz, whatever the unused
// crossovers hold.
juce::String MultibandPanel::rangeText(int band) const
{
    const int n = display.numBands();
    const float from = band == 0 ? 20.0f : display.crossover(band - 1);
    const float to = band >= n - 1 ? 20000.0f : display.crossover(band);
    return ui::hz(from) + utf8(" – ") + ui::hz(to);
}

void MultibandPanel::refresh()
{
    const juce::String prefix(spec.prefix);
    for (int i = 0; i < 4; ++i)
    {
        auto& shown = bandValues[i];
        const auto index = static_cast<size_t>(i);
        if (prefix == "dyn")
            shown = nextBandValue(prefix, shown, processor.dynGrPeakDb[index].exchange(0.0f));
        else if (prefix == "imp")
            shown = nextBandValue(prefix, shown, processor.impactGainPeakDb[index].exchange(0.0f));
        else if (prefix == "exc")
            shown = processor.apvts.getRawParameterValue(assistant::bandParam("exc", i, "drive"))->load();
        else if (prefix == "img")
            shown = processor.apvts.getRawParameterValue(assistant::bandParam("img", i, "width"))->load();
    }

    const int module = moduleIndex();
    const bool on = module >= 0 && processor.moduleOn[static_cast<size_t>(module)]->load() > 0.5f;
    if (!on && (prefix == "dyn" || prefix == "imp"))
        for (auto& v : bandValues)
            v = 0.0f;

    const int n = display.numBands();
    const bool bandCountChanged = n != shownBands;
    if (bandCountChanged)
    {
        shownBands = n;
        for (int b = 0; b < 4; ++b)
        {
            const bool enabled = b < n;
            const auto apply = [enabled](juce::Component& c)
            {
                c.setEnabled(enabled);
                c.setAlpha(enabled ? 1.0f : 0.35f);
            };
            for (auto& knob : bandKnobs[static_cast<size_t>(b)])
                apply(*knob);
            for (auto& choice : bandChoices[static_cast<size_t>(b)])
                apply(*choice);
        }
    }

    if (scope != nullptr && ui::pull<2>(processor.scopeFifo, { &scope->left, &scope->right }) > 0)
    {
        // Silence that keeps coming draws the same dots.
        scopeShown.next().addAll(scope->left).addAll(scope->right);
        if (scopeShown.changed())
            scope->repaint();
    }

    auto& shownDisplay = displayShown.next();
    shownDisplay.add(n).addAll(display.crossovers()).add(analyzer.generation).add(display.dragging)
        .add(display.getWidth()).add(display.getHeight());
    for (const float v : bandValues)
        // Far finer than a pixel of the tallest strip, so that a decaying strip settles.
        shownDisplay.add(v, 1.0f / 4096.0f).add(bandValueText(prefix, v));
    if (displayShown.changed())
        display.repaint();

    // A changed band count darkens or lightens whole cards; otherwise only the card headers
    // with their frequency ranges can change.
    auto& headers = headersShown.next();
    headers.add(n).add(getWidth());
    for (int b = 0; b < n; ++b)
        headers.add(rangeText(b));
    if (headersShown.changed())
    {
        if (bandCountChanged)
            repaint();
        else
            repaint(0, 300, getWidth(), 40 + kRangeLine);
    }
}

void MultibandPanel::paintOverlay(juce::Graphics& g, juce::Rectangle<float> area, int band) const
{
    const juce::String prefix(spec.prefix);
    const float v = bandValues[band & 3];
    const auto colour = ui::bandColour(band);
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;

    if (prefix == "dyn")
    {
        const float d = juce::jmin(v / -12.0f, 1.0f);
        const float bh = h * d * 0.55f;
        if (bh > 0.0f)
        {
            g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0x99ff6b5a), y, juce::Colour(0x26ff6b5a), y + bh));
            g.fillRect(x + 6.0f, y + 4.0f, juce::jmax(w - 12.0f, 0.0f), bh);
        }
    }
    else if (prefix == "imp")
    {
        const float p = juce::jlimit(-1.0f, 1.0f, v / 9.0f);
        const float e = p * h * 0.4f;
        g.setColour(colour.withAlpha(static_cast<juce::uint8>(0x66)));
        g.fillRect(cx - 18.0f, juce::jmin(cy - e, cy), 36.0f, std::abs(e));
        g.setColour(colour);
        g.fillRect(cx - 24.0f, cy, 48.0f, 1.5f);
    }
    else if (prefix == "exc")
    {
        const float top = y + h - 0.006f * v * h;
        g.setGradientFill(juce::ColourGradient::vertical(juce::Colour(0x0dff7a2a), top, juce::Colour(0x73ff7a2a), y + h));
        g.fillRect(x, top, w, juce::jmax(y + h - top, 0.0f));
    }
    else if (prefix == "img")
    {
        const float pw = juce::jmax((0.01f * v + 1.0f) * 0.5f * w * 0.8f, 4.0f);
        const juce::Rectangle<float> pill(cx - pw * 0.5f, cy - 7.0f, pw, 14.0f);
        g.setColour(colour.withAlpha(static_cast<juce::uint8>(0x73)));
        g.fillRoundedRectangle(pill, 7.0f);
        g.setColour(colour);
        g.drawRoundedRectangle(pill, 7.0f, 1.2f);
        g.setColour(juce::Colour(0x80ffffff));
        g.fillRect(cx - 0.2f * w, cy - 10.0f, 1.0f, 20.0f);
        g.fillRect(cx + 0.2f * w, cy - 10.0f, 1.0f, 20.0f);
    }
    else
        return;

    // A narrow column gets the value in a shorter form, then in a smaller size. When even that
    // is wider than the column it is drawn whole on a dark backing over the lines, every other
    // band one row lower, so two narrow neighbours never run into each other.
    const auto forms = bandValueForms(prefix, v);
    const float room = juce::jmax(w - 2.0f, 0.0f);
    auto font = varnel::font(11.5f, varnel::bold);
    juce::String text = forms[forms.size() - 1];
    bool fitted = false;
    for (const auto& form : forms)
        if (font.getStringWidthFloat(form) <= room)
        {
            text = form;
            fitted = true;
            break;
        }
    float textY = y + 26.0f;
    float textWidth = w;
    if (! fitted)
    {
        font = ui::fittingFont(font, text, room, 9.5f);
        if (font.getStringWidthFloat(text) > room)
        {
            textWidth = font.getStringWidthFloat(text) + 6.0f;
            textY += (band & 1) != 0 ? 16.0f : 0.0f;
            g.setColour(juce::Colour(0xd9061430));
            g.fillRoundedRectangle(juce::Rectangle<float>(cx - textWidth * 0.5f, textY + 1.0f, textWidth, 14.0f), 7.0f);
        }
    }
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(text, juce::Rectangle<float>(cx - textWidth * 0.5f, textY, textWidth, 16.0f), juce::Justification::centred, false);
}

void MultibandPanel::resized()
{
    const int W = getWidth();
    const int H = getHeight();

    display.setBounds(0, 0, W, 296);

    // The 182 px are the 150 px global column and an 8 px gap after each of the four cards. At a
    // width of 1000 the cards are 204 px wide, the last ends at 840 and the global column starts
    // at 850, so the division's remainder widens the last gap.
    const int c = (W - 182) / 4;
    for (int i = 0; i < 4; ++i)
        bandAreas[static_cast<size_t>(i)] = { i * (c + 8), 306, c, H - 306 };
    globalArea = { W - 150, 306, 150, H - 306 };

    for (size_t i = 0; i < 4; ++i)
    {
        const auto card = bandAreas[i];
        const int bx = card.getX(), by = card.getY(), bw = card.getWidth(), bh = card.getHeight();
        const int f = juce::jmax(bw - 12, 0);

        const int k = static_cast<int>(bandKnobs[i].size());
        if (k > 0)
        {
            // Up to three knobs share a row, and the row count is rounded up. Five knobs in 192 px
            // give cells of 64 px: three in the first row, then two shifted right by 32 px so that
            // the shorter row is centred. A single row gets taller knobs.
            const int m = juce::jlimit(1, 3, k);
            const int rows = (k + m - 1) / m;
            const int o = f / m;
            const int kh = rows < 2 ? 128 : 108;
            for (int j = 0; j < k; ++j)
            {
                const int u = j / m;
                const int v = juce::jmin(k - u * m, m);
                const int x = bx + 6 + (f - o * v) / 2 + o * (j % m);
                bandKnobs[i][static_cast<size_t>(j)]->setBounds(x, 334 + kRangeLine + u * (kh + 4), o, kh);
            }
        }

        const int choices = static_cast<int>(bandChoices[i].size());
        // Choice boxes stack upwards from the card's bottom: the last starts 36 px above it,
        // leaving 10 px free, and each earlier one is 32 px higher.
        for (int j = 0; j < choices; ++j)
            bandChoices[i][static_cast<size_t>(j)]->setBounds(bx + 10, by + juce::jmax(bh, 0) - 36 - 32 * (choices - 1 - j), f - 8, 26);
    }

    const int gx = globalArea.getX();
    bandsLabel.setBounds(gx + 8, 312, 134, 20);
    bandSwitch->setBounds(gx + 12, 336, 126, 24);
    for (size_t j = 0; j < globalKnobs.size(); ++j)
        globalKnobs[j]->setBounds(gx + 25, 370 + 112 * static_cast<int>(j), globalArea.getWidth() - 50, 108);
    // The scope takes the place of the first global knob, which works because the one spec with a
    // scope has no global knobs.
    if (scope != nullptr)
        scope->setBounds(gx + 10, 370, 130, 130);
}

juce::Rectangle<float> MultibandPanel::descriptionArea() const
{
    const auto ga = globalArea.toFloat();
    // Without global knobs the text starts at y 376, just below the band switch.
    if (globalKnobs.empty())
        return { ga.getX() + 12.0f, ga.getY() + 70.0f, ga.getWidth() - 20.0f, 150.0f };

    // Below the last global knob, whose value text reaches its bottom edge.
    const float top = juce::jmax(ga.getBottom() - 100.0f, static_cast<float>(globalKnobs.back()->getBottom()) + 6.0f);
    // Normally the text has the lowest 100 px of the column, but a low panel pushes it under the
    // knob. With one knob ending at 478, a height of 600 starts the text at 500 and a height of
    // 580 at 484. The height never drops below 0.
    return { ga.getX() + 12.0f, top, ga.getWidth() - 20.0f, juce::jmax(ga.getBottom() - 6.0f - top, 0.0f) };
}

void MultibandPanel::paint(juce::Graphics& g)
{
    const int n = display.numBands();

    for (int i = 0; i < 4; ++i)
    {
        const auto card = bandAreas[static_cast<size_t>(i)].toFloat();
        ui::paintCard(g, card);

        // A card beyond the band count is darkened and gets no caption or range. This lies beneath
        // its controls, because children paint after their parent; refresh() dims those
        // separately.
        if (i >= n)
        {
            g.setColour(juce::Colour(0x66061430));
            g.fillRoundedRectangle(card, 12.0f);
            continue;
        }

        g.setColour(ui::bandColour(i));
        g.fillRoundedRectangle(card.getX() + 12.0f, card.getY() + 1.0f, card.getWidth() - 24.0f, 2.5f, 1.25f);
        ui::heading(g, "BAND " + juce::String(i + 1), { card.getX() + 12.0f, card.getY() + 8.0f, 80.0f, 16.0f });

        g.setColour(juce::Colour(0xffa9bbd6));
        g.setFont(varnel::font(11.0f, varnel::regular));
        g.drawText(rangeText(i), juce::Rectangle<float>(card.getX() + 12.0f, card.getY() + 23.0f, card.getWidth() - 24.0f, 14.0f),
                   juce::Justification::centredLeft, true);
    }

    if (globalArea.getWidth() > 0 && globalArea.getHeight() > 0)
        ui::paintCard(g, globalArea.toFloat());

    // The scope occupies the space the text would need, so a spec shows one or the other.
    if (spec.description != nullptr && !spec.showScope)
    {
        // Wrapped at word boundaries: fitted text would break "Parallelkompression." mid-word.
        const auto area = descriptionArea();
        juce::AttributedString text;
        text.setWordWrap(juce::AttributedString::byWord);
        text.setJustification(juce::Justification::topLeft);
        text.append(utf8(spec.description), varnel::font(12.0f, varnel::italic), juce::Colour(0xffa9bbd6));
        juce::TextLayout layout;
        layout.createLayout(text, area.getWidth(), area.getHeight());
        layout.draw(g, area);
    }
}
