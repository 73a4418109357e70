#include "ui/EqDisplay.h"

#include "processor/Formatters.h"
#include "processor/GlimmerhainProcessor.h"
#include "ui/AnalyzerData.h"
#include "ui/VarnelLookAndFeel.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
    constexpr double kMinHz = 10.0;
    constexpr double kMaxHz = 30000.0;
    // The natural log of 3000, about 8.006, spans the whole plot width, so equal distances in x
    // stand for equal frequency ratios.
    const double kLogSpan = std::log(kMaxHz / kMinHz);

    // The index is the type number itself: the menu writes the chosen index straight into the type
    // parameter, so the order here must not change on its own.
    const char* const kTypeNames[7] { "Glocke", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Bandpass" };
    const char* const kChannelNames[5] { "Stereo", "Links", "Rechts", "Mid", "Side" };

    // Relies on the types with a gain being numbered without a break from kBell to kHighShelf.
    bool shapesGain(int type) { return type >= eq::kBell && type <= eq::kHighShelf; }
    bool isCut(int type) { return type == eq::kLowCut || type == eq::kHighCut; }

    juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }
    const juce::String& dot()
    {
        static const juce::String text = utf8(" · ");
        return text;
    }

    // The Option key of the original texts is Alt on this platform.
    const char* const kRangeKey = "Alt";
}

EqDisplay::EqDisplay(GlimmerhainProcessor& p, ui::AnalyzerData& a) : processor(p), analyzer(a)
{
    // JUCE returns null for an unknown parameter ID; scaleDb then falls back to 12 dB.
    scaleChoice = processor.apvts.getRawParameterValue("eq_scale");
    startTimerHz(30);
}

EqDisplay::~EqDisplay()
{
    stopTimer();
    // A drag still open when the display goes must not leave the host inside a gesture.
    endGestures();
}

void EqDisplay::timerCallback()
{
    auto& state = shown.next();
    for (const auto& band : currentBands())
    {
        const auto& b = band.settings;
        state.add(band.exists).add(band.offsetDb).add(b.on).add(b.type).add(b.freq).add(b.gain).add(b.q).add(b.slope)
            .add(b.range).add(b.thresh).add(b.attack).add(b.release).add(b.place);
    }
    state.add(scaleDb()).add(sampleRate()).add(analyzer.generation).add(selected).add(hovered).add(dragBand)
        .add(getWidth()).add(getHeight());
    if (shown.changed())
        repaint();
}

//==============================================================================
juce::Rectangle<float> EqDisplay::plotArea() const
{
    // Besides a 1 px frame, 40 px stay free on the right for the dB labels and 20 px at the
    // bottom. A component of 842 by 422 px gives a plot of 800 by 400 px, the size used in the
    // examples below.
    const float w = juce::jmax(juce::jmax(static_cast<float>(getWidth()) - 2.0f, 0.0f) - 40.0f, 0.0f);
    const float h = juce::jmax(juce::jmax(static_cast<float>(getHeight()) - 2.0f, 0.0f) - 20.0f, 0.0f);
    return { 1.0f, 1.0f, w, h };
}

float EqDisplay::xForFrequency(double hz) const
{
    // Inverse of frequencyForX, with 1.0 as the plot's left edge. On an 800 px plot 1 kHz lands at
    // x = 461, since ln(100) / ln(3000) is 0.575. hz must be above zero for the logarithm.
    return static_cast<float>(1.0 + plotArea().getWidth() * std::log(hz / kMinHz) / kLogSpan);
}

double EqDisplay::frequencyForX(float x) const
{
    // The result is not limited to the axis, so a position left of the plot gives less than 10 Hz;
    // callers that store a frequency clamp it themselves.
    const double w = plotArea().getWidth();
    return w > 0.0 ? kMinHz * std::exp((x - 1.0) / w * kLogSpan) : kMinHz;
}

float EqDisplay::yForGain(float db) const
{
    // The ends of the scale stay 14 px inside the plot. At 400 px height and a 12 dB scale one dB
    // is 15.5 px: 0 dB lies at y = 201, +6 dB at 108 and +12 dB at 15.
    const float half = plotArea().getHeight() * 0.5f;
    return 1.0f + half - (half - 14.0f) * db / scaleDb();
}

float EqDisplay::gainForY(float y) const
{
    // Solves yForGain for the gain. A plot 28 px high leaves no span between the margins, and the
    // check avoids dividing by zero there.
    const float half = plotArea().getHeight() * 0.5f;
    const float span = half - 14.0f;
    return span != 0.0f ? (1.0f + half - y) / span * scaleDb() : 0.0f;
}

float EqDisplay::scaleDb() const
{
    static constexpr float scales[4] { 6.0f, 12.0f, 24.0f, 30.0f };
    const int index = scaleChoice != nullptr ? juce::jlimit(0, 3, static_cast<int>(scaleChoice->load())) : 1;
    return scales[index];
}

bool EqDisplay::insidePlot(juce::Point<float> p) const
{
    const auto plot = plotArea();
    return p.x >= 1.0f && p.y >= 1.0f && p.x < 1.0f + plot.getWidth() && p.y < 1.0f + plot.getHeight();
}

juce::Point<float> EqDisplay::nodePosition(int band) const
{
    // Types without a gain sit on the 0 dB line. The limits keep a node reachable when its gain
    // exceeds the scale: +12 dB on a 6 dB scale would be at y = -171 and is held at 10.
    const float x = xForFrequency(raw(band, "freq"));
    float y = shapesGain(bandType(band)) ? yForGain(raw(band, "gain")) : yForGain(0.0f);
    y = y < 10.0f ? 10.0f : juce::jmin(y, plotArea().getHeight() - 8.0f);
    return { x, y };
}

juce::Colour EqDisplay::bandColour(int band)
{
    static const juce::uint32 colours[8] { 0xffffcf3f, 0xffff7a2a, 0xffff6b8a, 0xffe08ad8,
                                           0xff7f8cff, 0xff2aa7ff, 0xff3fd0c0, 0xff9be36b };
    return juce::Colour(colours[band & 7]);
}

juce::String EqDisplay::describeFrequency(float hz) { return ui::hz(hz); }

//==============================================================================
float EqDisplay::raw(int band, const char* suffix) const
{
    using Field = std::atomic<float>* GlimmerhainProcessor::EqBandParams::*;
    static const std::pair<const char*, Field> fields[] {
        { "used", &GlimmerhainProcessor::EqBandParams::used },       { "on", &GlimmerhainProcessor::EqBandParams::on },
        { "type", &GlimmerhainProcessor::EqBandParams::type },       { "freq", &GlimmerhainProcessor::EqBandParams::freq },
        { "gain", &GlimmerhainProcessor::EqBandParams::gain },       { "q", &GlimmerhainProcessor::EqBandParams::q },
        { "slope", &GlimmerhainProcessor::EqBandParams::slope },     { "range", &GlimmerhainProcessor::EqBandParams::range },
        { "thresh", &GlimmerhainProcessor::EqBandParams::thresh },   { "attack", &GlimmerhainProcessor::EqBandParams::attack },
        { "release", &GlimmerhainProcessor::EqBandParams::release }, { "place", &GlimmerhainProcessor::EqBandParams::place },
    };

    // The mask keeps the index within the eight bands. An unknown suffix or a missing parameter
    // ends in 0, so callers never handle a null pointer.
    const auto& params = processor.eqBandParams[static_cast<size_t>(band & 7)];
    for (const auto& [name, field] : fields)
        if (std::strcmp(name, suffix) == 0)
            if (const auto* value = params.*field)
                return value->load(std::memory_order_relaxed);
    return 0.0f;
}

// "used" decides whether a slot holds a band at all, "on" whether that band takes effect. A band
// switched off therefore keeps its node and can still be edited.
bool EqDisplay::bandExists(int band) const { return raw(band, "used") > 0.5f; }
bool EqDisplay::bandActive(int band) const { return bandExists(band) && raw(band, "on") > 0.5f; }
int EqDisplay::bandType(int band) const { return juce::jlimit(0, 6, static_cast<int>(raw(band, "type"))); }

eq::BandSettings EqDisplay::bandSettings(int band) const
{
    eq::BandSettings s;
    s.on = bandActive(band);
    s.type = bandType(band);
    s.freq = raw(band, "freq");
    s.gain = raw(band, "gain");
    s.q = raw(band, "q");
    // The limits on slope and place match the menu's entries; slope also indexes eq::kSlopes in
    // infoText.
    s.slope = juce::jlimit(0, 5, static_cast<int>(raw(band, "slope")));
    s.range = raw(band, "range");
    s.thresh = raw(band, "thresh");
    s.attack = raw(band, "attack");
    s.release = raw(band, "release");
    s.place = juce::jlimit(0, 4, static_cast<int>(raw(band, "place")));
    return s;
}

double EqDisplay::sampleRate() const
{
    // JUCE reports no rate until the processor has been prepared; filter design needs one, so 48
    // kHz stands in.
    const double fs = processor.getSampleRate();
    return fs > 0.0 ? fs : 48000.0;
}

std::array<EqDisplay::BandInput, EqDisplay::numBands> EqDisplay::currentBands() const
{
    std::array<BandInput, numBands> bands;
    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[static_cast<size_t>(b)];
        band.settings = bandSettings(b);
        band.exists = bandExists(b);
        band.offsetDb = processor.eqDynamicGainDb[static_cast<size_t>(b)].load(std::memory_order_relaxed);
    }
    return bands;
}

double EqDisplay::bandResponseDb(const eq::Cascade& cascade, double hz, double fs)
{
    // The axis runs to 30 kHz, which can lie beyond half the sample rate. At 48 kHz everything
    // above 23995.2 Hz is evaluated at that frequency, so the curve continues flat.
    return eq::responseDb(cascade, juce::jmin(hz, 0.4999 * fs), fs);
}

void EqDisplay::computeCurves(const std::array<BandInput, numBands>& bands, double fs, float plotWidth,
                              const std::function<double(float)>& frequencyOf, Curves& out)
{
    // One point for every 2 px, and at least two so that the division by n - 1 below stays valid.
    // A width of 800 gives 400 points from x = 1 to x = 801, matching the plot's left and right
    // edges.
    int n = static_cast<int>(plotWidth / 2.0f);
    n = juce::jmax(n, 2);
    const auto size = static_cast<size_t>(n);

    out.x.resize(size);
    // The sums must restart at zero because out is reused from one paint to the next.
    out.live.assign(size, 0.0f);
    out.fixed.assign(size, 0.0f);
    for (int i = 0; i < n; ++i)
        out.x[static_cast<size_t>(i)] = 1.0f + static_cast<float>(i) * plotWidth / static_cast<float>(n - 1);

    out.dynamicsActive = false;
    out.anyUsed = false;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& band = bands[static_cast<size_t>(b)];
        auto& response = out.bands[static_cast<size_t>(b)];
        if (!band.exists)
        {
            // An empty response is how paintCurves recognises an unused slot, so one left from a
            // deleted band has to go.
            response.clear();
            continue;
        }
        out.anyUsed = true;

        const auto& s = band.settings;
        // The dynamic offset counts only for types with a gain. Movement of 0.05 dB or less does
        // not bring up the dashed curve, nor does a band that is off.
        const float offset = shapesGain(s.type) ? band.offsetDb : 0.0f;
        const bool moved = s.on && std::abs(offset) > 0.05f;
        out.dynamicsActive = out.dynamicsActive || moved;

        // With a gain of 4 dB and an offset of -2.5 dB the live filter is designed at 1.5 dB and
        // the fixed one at 4 dB. Without an offset both are the same, and the second design and
        // its evaluation are saved.
        const auto liveCascade = eq::design(s, s.gain + offset, fs);
        const auto fixedCascade = offset != 0.0f ? eq::design(s, s.gain, fs) : liveCascade;

        response.resize(size);
        for (size_t i = 0; i < size; ++i)
        {
            const double f = frequencyOf(out.x[i]);
            const auto level = static_cast<float>(bandResponseDb(liveCascade, f, fs));
            response[i] = level;
            // Filters in series add up in dB, so +4 dB and -1 dB at one frequency make +3 dB. A
            // band that is off keeps its own response but stays out of both sums.
            if (s.on)
            {
                out.live[i] += level;
                out.fixed[i] += offset != 0.0f ? static_cast<float>(bandResponseDb(fixedCascade, f, fs)) : level;
            }
        }
    }
}

juce::String EqDisplay::infoText(int band) const
{
    const auto s = bandSettings(band);
    juce::String text = "Band " + juce::String(band + 1) + dot() + kTypeNames[s.type] + dot() + describeFrequency(s.freq);

    if (shapesGain(s.type))
        text << dot() << params::dbText(s.gain, 0);

    if (isCut(s.type))
        text << dot() << juce::String(eq::kSlopes[s.slope]) << " dB/Okt";
    else
        text << dot() << "Q " << params::qText(s.q, 0);

    // Same threshold as in paintNode, so the text mentions dynamics exactly when the node shows
    // its range bar.
    if (shapesGain(s.type) && std::abs(s.range) > 0.05f)
        text << dot() << "Dynamik " << params::dbText(s.range, 0) << " ab " << ui::oneDecimal(s.thresh) << " dB";

    if (!bandActive(band))
        text << " (aus)";
    return text;
}

//==============================================================================
juce::RangedAudioParameter* EqDisplay::parameter(int band, const char* suffix) const
{
    return processor.apvts.getParameter(GlimmerhainProcessor::bandId(band, suffix));
}

void EqDisplay::setAsGesture(int band, const char* suffix, float value)
{
    // A complete gesture around one value, for edits that happen in a single step such as a menu
    // choice, a wheel step or a double click. The value is in the parameter's own unit and is
    // normalised here.
    if (auto* p = parameter(band, suffix))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(p->convertTo0to1(value));
        p->endChangeGesture();
    }
}

void EqDisplay::setDuringDrag(int band, const char* suffix, float value)
{
    // Opens no gesture of its own, because pressAt has already begun one that spans the whole
    // drag.
    if (auto* p = parameter(band, suffix))
        p->setValueNotifyingHost(p->convertTo0to1(value));
}

void EqDisplay::endGestures()
{
    // The processor owns the parameters; the list only notes which gestures are open. Clearing it
    // makes a second call harmless, so each begin gets exactly one end.
    for (auto* p : openGestures)
        p->endChangeGesture();
    openGestures.clear();
}

void EqDisplay::select(int band)
{
    if (band == selected)
        return;
    // Set before the callback, so a listener that reads selected already finds the new band.
    selected = band;
    if (onSelect)
        onSelect(band);
    repaint();
}

bool EqDisplay::isPopupClick(const juce::ModifierKeys& mods)
{
    return mods.isPopupMenu() || mods.isCtrlDown();
}

int EqDisplay::bandAt(juce::Point<float> p) const
{
    int best = -1;
    float bestDistance = hitRadius;

    const auto consider = [&](int band)
    {
        const float d = p.getDistanceFrom(nodePosition(band));
        // The plain distance test is strict, so among equally near nodes the one looked at first
        // stays. Only the selected band may also win at equal distance, even right at hitRadius.
        if (d < bestDistance || (band == selected && d <= bestDistance))
        {
            best = band;
            bestDistance = d;
        }
    };

    // Going down from the highest number follows the paint order, where higher bands lie on top:
    // of two nodes at the same spot the visible one is grabbed.
    for (int band = numBands - 1; band >= 0; --band)
        if (bandExists(band))
            consider(band);

    // The selected band wins every tie, also against a higher band met after it.
    if (selected >= 0 && selected < numBands && bandExists(selected))
        consider(selected);
    return best;
}

juce::String EqDisplay::tooltipAt(juce::Point<float> p) const
{
    if (bandAt(p) >= 0)
        return utf8("Ziehen: Frequenz/Gain · ") + kRangeKey + utf8(" ziehen: Dynamik · Mausrad: Q · Doppelklick: löschen");

    if (insidePlot(p))
        return describeFrequency(static_cast<float>(frequencyForX(p.x))) + dot() + ui::oneDecimal(gainForY(p.y))
               + utf8(" dB · Doppelklick: Band setzen");
    return {};
}

void EqDisplay::pressAt(juce::Point<float> p, const juce::ModifierKeys& mods)
{
    const int b = bandAt(p);
    if (b < 0)
    {
        dragBand = -1;
        return;
    }

    select(b);

    // The menu branch leaves before any gesture is opened, since a popup click must not start a
    // drag.
    if (isPopupClick(mods))
    {
        showBandMenu(b);
        return;
    }

    // Closes whatever an earlier press left open; otherwise the list would mix gestures of two
    // drags.
    endGestures();
    dragBand = b;
    // What the drag changes is settled at the press; releasing Alt halfway does not switch from
    // range to gain.
    rangeDrag = mods.isAltDown();
    dragStart = p;
    // dragTo works out every value from these start values and the total distance, so rounding and
    // limits do not add up over many small moves.
    startFreq = raw(b, "freq");
    startGain = raw(b, "gain");
    startRange = raw(b, "range");

    const auto begin = [this, b](const char* suffix)
    {
        // Only parameters that were found and begun enter the list, which lets endGestures close
        // every entry without a check.
        if (auto* param = parameter(b, suffix))
        {
            param->beginChangeGesture();
            openGestures.push_back(param);
        }
    };
    if (rangeDrag)
        begin("range");
    else
    {
        begin("freq");
        begin("gain");
    }
}

void EqDisplay::dragTo(juce::Point<float> p, const juce::ModifierKeys& mods)
{
    if (dragBand < 0)
        return;

    // Shift reduces the distance to a fifth: 50 px of movement then count as 10 px.
    const float fine = mods.isShiftDown() ? 0.2f : 1.0f;
    const float dx = (p.x - dragStart.x) * fine;
    const float dy = (p.y - dragStart.y) * fine;
    const int t = static_cast<int>(raw(dragBand, "type"));
    // Slope of yForGain turned round. At 400 px height and a 12 dB scale, 31 px upwards add 2 dB;
    // y grows downwards, hence the minus signs below.
    const float perPixel = scaleDb() / (plotArea().getHeight() * 0.5f - 14.0f);

    if (rangeDrag)
    {
        if (t <= 2)
            setDuringDrag(dragBand, "range", juce::jlimit(-30.0f, 30.0f, startRange - dy * perPixel));
    }
    else
    {
        // Moving in pixels rather than Hz keeps the node under the pointer on the logarithmic
        // axis. On an 800 px plot 100 px to the right multiply the frequency by about 2.72, so 1
        // kHz becomes roughly 2.72 kHz.
        const auto f = frequencyForX(xForFrequency(startFreq) + dx);
        setDuringDrag(dragBand, "freq", static_cast<float>(juce::jlimit(kMinHz, kMaxHz, f)));
        if (t <= 2)
            setDuringDrag(dragBand, "gain", juce::jlimit(-30.0f, 30.0f, startGain - dy * perPixel));
    }
    repaint();
}

void EqDisplay::release()
{
    if (dragBand < 0)
        return;
    endGestures();
    dragBand = -1;
    repaint();
}

void EqDisplay::doubleClickAt(juce::Point<float> p)
{
    if (const int b = bandAt(p); b >= 0)
    {
        // Deleting only clears "used". The slot's other parameters keep their values until a new
        // band overwrites them.
        setAsGesture(b, "used", 0.0f);
        if (b == selected)
        {
            selected = -1;
            if (onSelect)
                onSelect(-1);
            repaint();
        }
        hovered = -1;
        dragBand = -1;
        repaint();
        return;
    }

    if (!insidePlot(p))
        return;

    // The lowest free slot is taken, so numbers of deleted bands are used again. With all eight in
    // use the double click does nothing.
    int slot = -1;
    for (int b = 0; b < numBands && slot < 0; ++b)
        if (!bandExists(b))
            slot = b;
    if (slot < 0)
        return;

    const auto f = static_cast<float>(juce::jlimit(kMinHz, kMaxHz, frequencyForX(p.x)));
    // The place decides the type: on an 800 px plot a click left of about x = 111 (30 Hz) gives a
    // low cut, right of about 732 (15 kHz) a high cut, and a bell in between.
    const int type = f < 30.0f ? eq::kLowCut : f > 15000.0f ? eq::kHighCut : eq::kBell;
    float gain = 0.0f, q = 0.707f;
    if (type == eq::kBell)
    {
        const float g = juce::jlimit(-30.0f, 30.0f, gainForY(p.y));
        // Rounded to a tenth of a dB, so a click at 4.27 dB sets 4.3 dB.
        gain = static_cast<float>(std::round(static_cast<double>(g) * 10.0) / 10.0);
        q = 1.0f;
    }

    // The slot may still hold values of a deleted band. "used" comes last so that the band does
    // not appear before its new type, frequency and gain are in place.
    setAsGesture(slot, "type", static_cast<float>(type));
    setAsGesture(slot, "freq", f);
    setAsGesture(slot, "gain", gain);
    setAsGesture(slot, "q", q);
    setAsGesture(slot, "range", 0.0f);
    setAsGesture(slot, "on", 1.0f);
    setAsGesture(slot, "place", 0.0f);
    setAsGesture(slot, "used", 1.0f);
    select(slot);
}

void EqDisplay::wheelAt(juce::Point<float> p, float deltaY, bool reversed, const juce::ModifierKeys& mods)
{
    int b = bandAt(p);
    // Away from any node the wheel acts on the selected band, so its Q can be changed without
    // aiming at it.
    if (b < 0)
        b = selected;
    if (b < 0 || b >= numBands || !bandExists(b))
        return;

    // Range changes by addition, Q by a factor: a delta of 0.25 adds 3 dB of range or multiplies Q
    // by about 1.45. Within the limits an equal step back therefore restores the old Q.
    const float delta = reversed ? -deltaY : deltaY;
    if (mods.isAltDown())
        setAsGesture(b, "range", juce::jlimit(-30.0f, 30.0f, raw(b, "range") + 12.0f * delta));
    else
        setAsGesture(b, "q", juce::jlimit(0.1f, 30.0f, raw(b, "q") * std::exp(1.5f * delta)));
    repaint();
}

juce::PopupMenu EqDisplay::bandMenu(int band) const
{
    const int t = static_cast<int>(raw(band, "type"));
    const int s = static_cast<int>(raw(band, "slope"));
    const int c = static_cast<int>(raw(band, "place"));

    juce::PopupMenu menu;
    // The item numbers are a contract with applyMenuResult: 1 to 7 type, 20 to 25 slope, 30 to 34
    // channel, 40 on or off, 41 delete. Zero must stay free, as JUCE reports it for a dismissed
    // menu.
    menu.addSectionHeader("Band " + juce::String(band + 1));
    // The first and last entry also take values beyond their end, so exactly one type is ticked;
    // the submenus do the same.
    for (int i = 0; i < 7; ++i)
        menu.addItem(1 + i, kTypeNames[i], true, i == 0 ? t <= 0 : i == 6 ? t >= 6 : t == i);

    juce::PopupMenu slopes;
    for (int i = 0; i < 6; ++i)
        slopes.addItem(20 + i, juce::String(eq::kSlopes[i]) + " dB/Okt", true, i == 0 ? s <= 0 : i == 5 ? s >= 5 : s == i);
    menu.addSubMenu("Steilheit", slopes, isCut(t));

    juce::PopupMenu channels;
    for (int i = 0; i < 5; ++i)
        channels.addItem(30 + i, kChannelNames[i], true, i == 0 ? c <= 0 : i == 4 ? c >= 4 : c == i);
    menu.addSubMenu("Kanal", channels, true);

    menu.addSeparator();
    menu.addItem(40, "Aktiv", true, raw(band, "on") > 0.5f);
    menu.addItem(41, utf8("Band löschen"), true, false);
    return menu;
}

void EqDisplay::applyMenuResult(int band, int result)
{
    if (result >= 1 && result <= 7)
        setAsGesture(band, "type", static_cast<float>(result - 1));
    else if (result >= 20 && result <= 25)
        setAsGesture(band, "slope", static_cast<float>(result - 20));
    else if (result >= 30 && result <= 34)
        setAsGesture(band, "place", static_cast<float>(result - 30));
    else if (result == 40)
        setAsGesture(band, "on", raw(band, "on") > 0.5f ? 0.0f : 1.0f);
    else if (result == 41)
    {
        setAsGesture(band, "used", 0.0f);
        // No comparison with band is needed for a menu opened by a click, because pressAt selects
        // the band before showing it.
        if (selected != -1)
        {
            selected = -1;
            if (onSelect)
                onSelect(-1);
            repaint();
        }
    }
    else
        return;
    repaint();
}

void EqDisplay::showBandMenu(int band)
{
    // The menu runs asynchronously and the display may be deleted while it is open; the safe
    // pointer then turns null and the choice is dropped.
    juce::Component::SafePointer<EqDisplay> safe(this);
    auto menu = bandMenu(band);
    // A menu takes the default look unless told otherwise; this one belongs to the display.
    menu.setLookAndFeel(&getLookAndFeel());
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMousePosition(),
                                 [safe, band](int result)
                                 {
                                     if (safe != nullptr && result != 0)
                                         safe->applyMenuResult(band, result);
                                 });
}

//==============================================================================
void EqDisplay::mouseMove(const juce::MouseEvent& e)
{
    const int b = bandAt(e.position);
    if (b != hovered)
    {
        hovered = b;
        repaint();
    }
    // Updated on every move, not just on a change of node, because the text over the plot contains
    // the frequency and gain under the pointer.
    setTooltip(tooltipAt(e.position));
}

void EqDisplay::mouseExit(const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void EqDisplay::mouseDown(const juce::MouseEvent& e) { pressAt(e.position, e.mods); }
void EqDisplay::mouseDrag(const juce::MouseEvent& e) { dragTo(e.position, e.mods); }
void EqDisplay::mouseUp(const juce::MouseEvent&) { release(); }
void EqDisplay::mouseDoubleClick(const juce::MouseEvent& e) { doubleClickAt(e.position); }

void EqDisplay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    wheelAt(e.position, wheel.deltaY, wheel.isReversed, e.mods);
}

//==============================================================================
juce::Path EqDisplay::curvePath(const std::vector<float>& db, juce::Rectangle<float> plot) const
{
    juce::Path path;
    for (size_t i = 0; i < db.size(); ++i)
    {
        // db must be as long as curves.x, so computeCurves has to run first. The limit lies 4 px
        // outside the plot, which carries parts beyond the scale past its edge instead of along
        // it.
        const float y = juce::jlimit(plot.getY() - 4.0f, plot.getBottom() + 4.0f, yForGain(db[i]));
        if (i == 0)
            path.startNewSubPath(curves.x[i], y);
        else
            path.lineTo(curves.x[i], y);
    }
    return path;
}

void EqDisplay::paintGrid(juce::Graphics& g, juce::Rectangle<float> plot)
{
    ui::drawFreqGrid(g, { plot, kMinHz, kMaxHz });

    const float scale = scaleDb();
    // Each step divides its scale evenly, so a line always falls on 0 dB and on both ends: 6 dB
    // gets 7 lines, 12 and 24 dB get 9, and 30 dB gets 11. The 0.01 in the loop guards the last
    // line against rounding.
    const float step = scale <= 6.0f ? 2.0f : scale <= 12.0f ? 3.0f : 6.0f;
    g.setFont(varnel::font(10.5f, varnel::regular));
    for (float v = -scale; v <= scale + 0.01f; v += step)
    {
        const bool zero = std::abs(v) < 0.01f;
        const float y = yForGain(v);
        g.setColour(juce::Colour(zero ? 0xff2f5f9e : 0x8c1d3b66));
        g.fillRect(plot.getX(), y, plot.getWidth(), zero ? 1.2f : 1.0f);

        const int whole = static_cast<int>(v);
        g.setColour(juce::Colour(zero ? 0xff8fd0ff : 0xbfa9bbd6));
        g.drawText((v > 0.0f && whole > 0 ? "+" : "") + juce::String(whole),
                   juce::Rectangle<float>(plot.getRight() + 2.0f, y - 7.0f, 34.0f, 14.0f),
                   juce::Justification::centredLeft, false);
    }
}

void EqDisplay::paintCurves(juce::Graphics& g, juce::Rectangle<float> plot)
{
    const float zeroY = yForGain(0.0f);

    for (int b = 0; b < numBands; ++b)
    {
        const auto& response = curves.bands[static_cast<size_t>(b)];
        if (response.empty())
            continue;

        // The path starts and ends on the 0 dB line, so the fill covers what the band adds above
        // it or takes away below it.
        juce::Path area;
        area.startNewSubPath(plot.getX(), zeroY);
        for (size_t i = 0; i < response.size(); ++i)
            area.lineTo(curves.x[i], juce::jlimit(plot.getY() - 4.0f, plot.getBottom() + 4.0f, yForGain(response[i])));
        area.lineTo(plot.getRight(), zeroY);
        area.closeSubPath();

        // The zero alpha in the grey has no effect, because withAlpha replaces it for both the
        // fill and the stroke.
        const auto base = bandActive(b) ? bandColour(b) : juce::Colour(0x00a9bbd6);
        const bool isSelected = b == selected;
        g.setColour(base.withAlpha(static_cast<juce::uint8>(isSelected ? 0x38 : 0x17)));
        g.fillPath(area);
        g.setColour(base.withAlpha(static_cast<juce::uint8>(isSelected ? 0xe6 : 0x59)));
        g.strokePath(area, juce::PathStrokeType(isSelected ? 1.5f : 1.0f, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::butt));
    }

    if (curves.dynamicsActive)
    {
        juce::Path dashed;
        const float dashes[2] { 4.0f, 4.0f };
        // createDashedStroke returns the outline of the dashes, which is why the result is filled
        // rather than stroked.
        juce::PathStrokeType(1.2f).createDashedStroke(dashed, curvePath(curves.fixed, plot), dashes, 2);
        g.setColour(juce::Colour(0x59ffffff));
        g.fillPath(dashed);
    }

    const auto live = curvePath(curves.live, plot);
    const juce::PathStrokeType round(5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour(juce::Colour(0x40ffcf3f));
    g.strokePath(live, round);
    g.setGradientFill(juce::ColourGradient::horizontal(juce::Colour(0xffffcf3f), plot.getX(), juce::Colour(0xffff7a2a),
                                                       plot.getRight()));
    g.strokePath(live, juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void EqDisplay::paintNode(juce::Graphics& g, int b, juce::Rectangle<float> plot)
{
    const auto p = nodePosition(b);
    const bool active = bandActive(b);
    const auto col = active ? bandColour(b) : juce::Colour(0xffa9bbd6);
    const float gain = raw(b, "gain");
    const float range = raw(b, "range");

    if (shapesGain(bandType(b)) && std::abs(range) > 0.05f)
    {
        // The bar runs from the node to the gain at full range, and the ring marks the gain at
        // this moment. With gain 3 dB, range -6 dB and offset -2 dB the bar ends at -3 dB and the
        // ring sits at +1 dB.
        const float yT = juce::jlimit(plot.getY(), plot.getBottom(), yForGain(gain + range));
        const float offset = processor.eqDynamicGainDb[static_cast<size_t>(b)].load(std::memory_order_relaxed);
        const float yL = juce::jlimit(plot.getY(), plot.getBottom(), yForGain(gain + offset));
        g.setColour(col.withAlpha(static_cast<juce::uint8>(0x59)));
        // Range can point up or down, so the top is whichever end is higher and the height is the
        // absolute distance.
        g.fillRoundedRectangle(p.x - 3.0f, juce::jmin(yT, p.y), 6.0f, std::abs(yT - p.y), 3.0f);
        g.setColour(col);
        g.fillRect(p.x - 7.0f, yT - 1.0f, 14.0f, 2.0f);
        g.drawEllipse(p.x - 6.0f, yL - 6.0f, 12.0f, 12.0f, 2.0f);
    }

    const bool isSelected = b == selected;
    const float r = isSelected ? 10.5f : 9.0f;
    const juce::Rectangle<float> body(p.x - r, p.y - r, 2.0f * r, 2.0f * r);
    g.setColour(juce::Colour(0x73000000));
    g.fillEllipse(body.translated(0.0f, 1.5f));
    g.setColour(active ? col : col.withAlpha(static_cast<juce::uint8>(0x73)));
    g.fillEllipse(body);

    if (isSelected)
        g.setColour(juce::Colours::white);
    else if (b == hovered)
        g.setColour(juce::Colour(0xffcfe3ff));
    else
        g.setColour(juce::Colour(static_cast<juce::uint8>(col.getRed() * 2 / 3), static_cast<juce::uint8>(col.getGreen() * 2 / 3),
                                 static_cast<juce::uint8>(col.getBlue() * 2 / 3), col.getAlpha()));
    g.drawEllipse(body, isSelected ? 2.0f : 1.2f);

    g.setColour(juce::Colour(0xff061430));
    g.setFont(varnel::font(11.5f, varnel::bold));
    g.drawText(juce::String(b + 1), body, juce::Justification::centred, false);
}

void EqDisplay::paintInfoBox(juce::Graphics& g, int band, juce::Rectangle<float> plot)
{
    const auto text = infoText(band);
    const auto font = varnel::font(12.0f, varnel::bold);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);

    const float maxW = juce::jmax(plot.getWidth() - 8.0f, 0.0f);
    const float maxH = juce::jmax(plot.getHeight() - 8.0f, 0.0f);
    const float width = juce::jmin(glyphs.getBoundingBox(0, -1, true).getWidth() + 20.0f, maxW);
    const float height = juce::jmin(22.0f, maxH);

    const auto node = nodePosition(band);
    // At 22 px height this leaves 15 px between box and node centre, enough to clear the 10.5 px
    // radius of a selected node. Near the top the box moves below: a node at y = 30 would put it
    // at -7, so it goes to 46.
    float y = node.y - 37.0f;
    if (y < plot.getY() + 2.0f)
        y = node.y + 16.0f;
    // The inner jmax keeps the upper limit from falling below the lower one when the plot is
    // smaller than the box.
    const float x = juce::jlimit(plot.getX() + 4.0f, plot.getX() + 4.0f + juce::jmax(maxW - width, 0.0f), node.x - width * 0.5f);
    y = juce::jlimit(plot.getY() + 4.0f, plot.getY() + 4.0f + juce::jmax(maxH - 22.0f, 0.0f), y);

    const juce::Rectangle<float> box(x, y, width, height);
    g.setColour(juce::Colour(0xe6061430));
    g.fillRoundedRectangle(box, 11.0f);
    g.setColour(bandColour(band).withAlpha(static_cast<juce::uint8>(0xe6)));
    g.drawRoundedRectangle(x + 0.5f, y + 0.5f, juce::jmax(width - 1.0f, 0.0f), juce::jmax(height - 1.0f, 0.0f), 11.0f, 1.0f);
    g.setColour(juce::Colours::white);
    g.setFont(font);
    g.drawText(text, box, juce::Justification::centred, true);
}

void EqDisplay::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto plot = plotArea();

    juce::Path clip;
    clip.addRoundedRectangle(bounds, 12.0f);
    // The layer is redrawn only for a new size, pixel scale or key. The dB scale is the key
    // because the grid depends on it; any further setting that changes the background would have
    // to enter the key too.
    backdrop.draw(g, getWidth(), getHeight(), static_cast<juce::int64>(scaleDb()),
                  [&](juce::Graphics& layer)
                  {
                      ui::displayBackground(layer, bounds);
                      layer.reduceClipRegion(clip);
                      paintGrid(layer, plot);
                  });

    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(clip);

    const ui::FreqMap map { plot, kMinHz, kMaxHz };
    ui::drawSpectrum(g, map, analyzer, false, juce::Colour(0x30a9bbd6), juce::Colour(0x40a9bbd6));
    ui::drawSpectrum(g, map, analyzer, true, juce::Colour(0x522aa7ff), juce::Colour(0x8c8fd0ff));

    // Must come before paintCurves and the hint below, which read curves and anyUsed from this
    // result.
    computeCurves(currentBands(), sampleRate(), plot.getWidth(), [this](float x) { return frequencyForX(x); }, curves);
    paintCurves(g, plot);

    // The selected node is painted last and so lies on top, in line with bandAt, which prefers it
    // at equal distance.
    for (int b = 0; b < numBands; ++b)
        if (b != selected && bandExists(b))
            paintNode(g, b, plot);
    if (selected >= 0 && selected < numBands && bandExists(selected))
        paintNode(g, selected, plot);

    // During a drag the box stays with the dragged band, as hovered is only updated by mouseMove.
    // The band may have been deleted since, hence the check that it still exists.
    const int info = dragBand >= 0 ? dragBand : hovered;
    if (info >= 0 && info < numBands && bandExists(info))
        paintInfoBox(g, info, plot);

    if (!curves.anyUsed)
    {
        const float w = plot.getWidth(), h = plot.getHeight();
        g.setColour(juce::Colour(0xd9cfe3ff));
        g.setFont(varnel::font(15.0f, varnel::bold));
        g.drawText("Doppelklick in die Kurve setzt ein Band", juce::Rectangle<float>(plot.getX(), plot.getY(), w, juce::jmax(0.42f * h, 0.0f)),
                   juce::Justification::centredBottom, true);
        g.setColour(juce::Colour(0xffa9bbd6));
        g.setFont(varnel::font(12.0f, varnel::regular));
        g.drawText(utf8("Ziehen: Frequenz und Gain · Mausrad: Q · ") + kRangeKey
                       + utf8(" ziehen: Dynamik · Rechtsklick: Typ und Kanal · Doppelklick auf Band: löschen"),
                   juce::Rectangle<float>(plot.getX(), plot.getY() + 0.44f * h, w, 20.0f), juce::Justification::centred, true);
    }

    g.setColour(juce::Colour(0xff1d3b66));
    g.drawRoundedRectangle(0.5f, 0.5f, juce::jmax(bounds.getWidth() - 1.0f, 0.0f), juce::jmax(bounds.getHeight() - 1.0f, 0.0f),
                           12.0f, 1.0f);
}
