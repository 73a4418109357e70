/*
 * Builds a control for each parameter of one module and arranges them in two scrolling columns.
 * The constructor asks parameterIds for the IDs, looks each one up in the processor's parameter
 * state and makes a Row, whose control depends on the parameter's type. From then on the
 * attachments, or the Segmented control itself, link control and parameter, and the panel only
 * does layout and painting. Rows sit in rowHolder, which the viewport shows without owning it, so
 * the destructor takes them apart in a fixed order.
 */
#include "ui/PlainPanel.h"

#include "assistant/Vocabulary.h"
#include "processor/GlimmerhainProcessor.h"
#include "ui/VarnelLookAndFeel.h"

namespace ui
{
namespace
{
    constexpr int kRowHeight = 30;
    constexpr int kColumns = 2;
    constexpr int kLabelWidth = 170;
    constexpr int kTop = 40;
    constexpr int kMargin = 16;
}

// One labelled parameter. All control kinds exist as members, but only the one matching the
// parameter's type is made visible and bound to it.
struct PlainPanel::Row : public juce::Component
{
    Row(juce::AudioProcessorValueTreeState& state, juce::RangedAudioParameter& parameter)
    {
        const auto id = parameter.getParameterID();
        name.setText(parameter.getName(64), juce::dontSendNotification);
        name.setFont(varnel::font(12.5f, varnel::regular));
        name.setColour(juce::Label::textColourId, varnel::cardText);
        name.setMinimumHorizontalScale(0.8f);
        addAndMakeVisible(name);

        if (auto* intParameter = dynamic_cast<juce::AudioParameterInt*>(&parameter))
        {
            juce::StringArray labels;
            // Both ends of the range are included, so a range of 1 to 4 gives the four labels 1,
            // 2, 3 and 4.
            for (int v = intParameter->getRange().getStart(); v <= intParameter->getRange().getEnd(); ++v)
                labels.add(juce::String(v));
            segmented = std::make_unique<Segmented>(parameter, labels);
            addAndMakeVisible(*segmented);
        }
        else if (dynamic_cast<juce::AudioParameterBool*>(&parameter) != nullptr)
        {
            toggle.setClickingTogglesState(true);
            toggle.onStateChange = [this]
            {
                const juce::String text = toggle.getToggleState() ? "Ein" : "Aus";
                // JUCE also reports hovering and pressing as state changes, so the text is only
                // set when it really differs.
                if (toggle.getButtonText() != text)
                    toggle.setButtonText(text);
            };
            toggleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, id, toggle);
            // Called once by hand: if the parameter is already off, attaching changes nothing, no
            // callback comes and the button would stay without text.
            toggle.onStateChange();
            addAndMakeVisible(toggle);
        }
        else if (dynamic_cast<juce::AudioParameterChoice*>(&parameter) != nullptr)
        {
            // Item IDs start at 1 because JUCE uses 0 for no selection. The list must be filled
            // before attaching, since the attachment works out the selected item from the number
            // of items.
            combo.addItemList(parameter.getAllValueStrings(), 1);
            comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(state, id, combo);
            addAndMakeVisible(combo);
        }
        else
        {
            slider.setSliderStyle(juce::Slider::LinearHorizontal);
            slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 64, 20);
            sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, slider);
            addAndMakeVisible(slider);
        }
    }

    ~Row() override
    {
        // The attachments refer to the controls as well as the parameter, so they go first, while
        // the controls still exist.
        sliderAttachment.reset();
        toggleAttachment.reset();
        comboAttachment.reset();
        segmented.reset();
    }

    void resized() override
    {
        auto r = getLocalBounds();
        name.setBounds(r.removeFromLeft(kLabelWidth));
        const auto control = r.reduced(0, 3);
        // Setting bounds on the hidden controls is harmless, but segmented exists for integer
        // parameters only and needs the check.
        if (segmented != nullptr)
            segmented->setBounds(control.withWidth(juce::jmin(control.getWidth(), 160)));
        toggle.setBounds(control.withWidth(juce::jmin(control.getWidth(), 64)));
        combo.setBounds(control.withWidth(juce::jmin(control.getWidth(), 170)));
        slider.setBounds(control);
    }

    juce::Label name;
    juce::Slider slider;
    juce::TextButton toggle;
    juce::ComboBox combo;
    std::unique_ptr<Segmented> segmented;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> toggleAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
};

juce::StringArray PlainPanel::parameterIds(GlimmerhainProcessor& owner, int module)
{
    juce::StringArray ids;
    if (module < 0 || module >= kNumModules)
        return ids;

    const juce::String key(kModuleKeys[module]);
    const auto switchId = key + "_on";
    // The switch goes first whatever its place in the host's list, and the loop below leaves it
    // out so that it does not appear twice.
    ids.add(switchId);

    for (auto* p : owner.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
        // The underscore is part of the match, so a key does not catch IDs that merely begin with
        // the same letters.
        const bool belongs = (id.startsWith(key + "_") && id != "match_level") || (key == "max" && id == "dither");
        if (belongs && id != switchId)
            ids.add(id);
    }
    return ids;
}

PlainPanel::PlainPanel(GlimmerhainProcessor& p, AnalyzerData& a, int moduleIndex)
    : ModulePanel(p, a), module(moduleIndex)
{
    for (const auto& id : parameterIds(p, module))
        if (auto* parameter = p.apvts.getParameter(id))
        {
            rows.push_back(std::make_unique<Row>(p.apvts, *parameter));
            rowHolder.addAndMakeVisible(*rows.back());
        }

    viewport.setViewedComponent(&rowHolder, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);
}

PlainPanel::~PlainPanel()
{
    // rowHolder is declared after viewport and so is destroyed before it. Detaching it first, then
    // deleting the rows while their parent still exists, keeps each step free of dangling
    // components.
    viewport.setViewedComponent(nullptr, false);
    rows.clear();
}

void PlainPanel::paint(juce::Graphics& g)
{
    paintCard(g, getLocalBounds().toFloat());

    heading(g, moduleName(module).toUpperCase(), { static_cast<float>(kMargin), 10.0f, 400.0f, 20.0f });
}

void PlainPanel::resized()
{
    // Whole rows only: the list never ends in half a control.
    auto listArea = getLocalBounds().withTrimmedTop(kTop).reduced(kMargin, 0).withTrimmedBottom(kMargin);
    // Integer division rounds down: 544 px hold 18 rows and become 540.
    listArea.setHeight(listArea.getHeight() / kRowHeight * kRowHeight);
    viewport.setBounds(listArea);

    const int n = static_cast<int>(rows.size());
    // Rounds up so the first column takes the odd row: seven rows split into four and three.
    const int perColumn = (n + kColumns - 1) / kColumns;
    const bool scrolls = perColumn * kRowHeight > viewport.getHeight();
    // Room for the scroll bar is taken off only when the rows are higher than the viewport, so the
    // right column is not covered.
    const int width = viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() + 4 : 0);
    const int columnWidth = (width - 24 * (kColumns - 1)) / kColumns;
    rowHolder.setSize(width, juce::jmax(1, perColumn * kRowHeight));

    for (int i = 0; i < n; ++i)
    {
        // Fills the first column from top to bottom before the second: with four per column, row 5
        // lands in column 1, second place.
        const int column = perColumn > 0 ? i / perColumn : 0;
        const int row = perColumn > 0 ? i % perColumn : 0;
        rows[static_cast<size_t>(i)]->setBounds(column * (columnWidth + 24), row * kRowHeight, columnWidth, kRowHeight);
    }
}
}
