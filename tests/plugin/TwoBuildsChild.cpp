// A host process for test_plugin_two_builds: loads the built VST3 (through JUCE's VST3 hosting)
// and the built LV2 (through lilv), in the order given, and plays the same mix through each
// for a few seconds while the host's message loop runs between blocks and the plug-ins' own
// timers tick. Half-way two modules are switched on; later each plug-in's state is saved, the
// instance destroyed, a new one made and the state restored, and the mix plays on.
//
//   glim_two_builds_child <builds> <output file>
//     builds: "lv2", "vst3", "lv2,vst3" or "vst3,lv2" (the order of loading)
//     output: for each build, LV2 first, its name, its frame count and its stereo output as
//             interleaved floats
// Lines "GH <key> <value>" on standard output tell the test what happened; exit 0 is success.
#include "Lv2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#ifndef GLIM_VST3_LIBRARY
#error "GLIM_VST3_LIBRARY must name the built VST3 binary"
#endif

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;
    constexpr int kBlocks = 375;           // four seconds
    constexpr int kSwitchAt = kBlocks / 3;
    constexpr int kRestoreAt = 2 * kBlocks / 3;

    // The switches both builds turn on half-way, by LV2 property and by parameter name.
    const std::pair<const char*, const char*> kSwitches[] = { { "exc_on", "Exciter aktiv" }, { "img_on", "Imager aktiv" } };

    void report(const std::string& key, const std::string& value) { std::cout << "GH " << key << " " << value << std::endl; }

    class Build
    {
    public:
        virtual ~Build() = default;
        virtual bool load() = 0;
        // Plays one block of `left`/`right` through the plug-in and appends its output.
        virtual void process(const float* left, const float* right, int numSamples) = 0;
        virtual void switchModulesOn() = 0;
        // Saves the state, destroys the instance, makes a new one and restores the state; true
        // when the new instance then saves the same state again.
        virtual bool saveAndRestore() = 0;

        std::vector<float> output;

    protected:
        // Whether a saved state holds the switches on.
        static bool switchesOn(const juce::MemoryBlock& state)
        {
            for (const auto& [property, name] : kSwitches)
            {
                const std::string wanted = std::string("<PARAM id=\"") + property + "\" value=\"1.0\"/>";
                const auto* begin = static_cast<const char*>(state.getData());
                if (std::search(begin, begin + state.getSize(), wanted.begin(), wanted.end()) == begin + state.getSize())
                    return false;
            }
            return true;
        }
    };

    class Lv2Build : public Build
    {
    public:
        bool load() override
        {
            host = std::make_unique<glimlv2::HostedPlugin>(world, kRate, (uint32_t) kBlock);
            return host->isValid();
        }

        void process(const float* left, const float* right, int numSamples) override
        {
            std::copy(left, left + numSamples, host->input(0));
            std::copy(right, right + numSamples, host->input(1));
            host->run((uint32_t) numSamples);
            for (int i = 0; i < numSamples; ++i)
            {
                output.push_back(host->output(0)[i]);
                output.push_back(host->output(1)[i]);
            }
        }

        void switchModulesOn() override
        {
            for (const auto& [property, name] : kSwitches)
                host->setParameter(property, 1.0f);
        }

        bool saveAndRestore() override
        {
            glimlv2::HostedPlugin::State saved, fresh, again;
            if (! host->saveState(saved))
                return false;
            host.reset();
            host = std::make_unique<glimlv2::HostedPlugin>(world, kRate, (uint32_t) kBlock);
            return host->isValid() && host->saveState(fresh) && ! switchesOn(fresh)
                   && host->restoreState(saved) && host->saveState(again) && switchesOn(again);
        }

    private:
        // JUCE keeps the processor's state as one base64 text.
        static bool switchesOn(const glimlv2::HostedPlugin::State& state)
        {
            const auto found = state.find(std::string(glimlv2::kPluginUri) + ":StateString");
            if (found == state.end())
                return false;
            juce::MemoryBlock block;
            block.fromBase64Encoding(juce::String::fromUTF8((const char*) found->second.bytes.data(),
                                                            (int) found->second.bytes.size()));
            return Build::switchesOn(block);
        }

        glimlv2::Lv2World world;
        std::unique_ptr<glimlv2::HostedPlugin> host;
    };

    class Vst3Build : public Build
    {
    public:
        bool load() override
        {
            juce::OwnedArray<juce::PluginDescription> types;
            // The bundle: Glimmerhain.vst3/Contents/x86_64-linux/Glimmerhain.so
            const auto bundle = juce::File(GLIM_VST3_LIBRARY).getParentDirectory().getParentDirectory().getParentDirectory();
            format.findAllTypesForFile(types, bundle.getFullPathName());
            if (types.size() != 1)
                return false;
            description = *types[0];
            return make();
        }

        void process(const float* left, const float* right, int numSamples) override
        {
            buffer.setSize(buffer.getNumChannels(), numSamples, false, false, true);
            buffer.clear();
            buffer.copyFrom(0, 0, left, numSamples);
            buffer.copyFrom(1, 0, right, numSamples);
            juce::MidiBuffer midi;
            instance->processBlock(buffer, midi);
            for (int i = 0; i < numSamples; ++i)
            {
                output.push_back(buffer.getSample(0, i));
                output.push_back(buffer.getSample(1, i));
            }
        }

        void switchModulesOn() override
        {
            for (const auto& [property, name] : kSwitches)
                for (auto* parameter : instance->getParameters())
                    if (parameter->getName(100) == name)
                        parameter->setValueNotifyingHost(1.0f);
        }

        bool saveAndRestore() override
        {
            juce::MemoryBlock saved, fresh, again;
            instance->getStateInformation(saved);
            instance->releaseResources();
            instance.reset();
            if (! make())
                return false;
            instance->getStateInformation(fresh);
            instance->setStateInformation(saved.getData(), (int) saved.getSize());
            instance->getStateInformation(again);
            return ! componentSwitchesOn(fresh) && componentSwitchesOn(again);
        }

    private:
        // JUCE's hosting keeps the plug-in's component state as base64 in a small XML document.
        static bool componentSwitchesOn(const juce::MemoryBlock& state)
        {
            if (state.getSize() <= 8)
                return false;
            const auto xml = juce::parseXML(juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8));
            const auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
            juce::MemoryBlock block;
            return component != nullptr && block.fromBase64Encoding(component->getAllSubText()) && switchesOn(block);
        }

        bool make()
        {
            juce::String error;
            instance = format.createInstanceFromDescription(description, kRate, kBlock, error);
            if (instance == nullptr)
            {
                report("vst3_error", error.replaceCharacter(' ', '_').toStdString());
                return false;
            }
            instance->prepareToPlay(kRate, kBlock);
            buffer.setSize(juce::jmax(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), 2), kBlock);
            return true;
        }

        juce::VST3PluginFormat format;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioBuffer<float> buffer;
    };

    // A dense stereo mix: two tones and noise in bursts.
    void makeMix(std::vector<float>& left, std::vector<float>& right)
    {
        const auto total = (size_t) (kBlock * kBlocks);
        left.resize(total);
        right.resize(total);
        uint32_t seed = 2027;
        for (size_t i = 0; i < total; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float) (seed >> 8) / 16777216.0f - 0.5f;
            const float burst = (i / 6000) % 3 == 0 ? 0.8f : 0.05f;
            const double t = (double) i / kRate;
            left[i] = (float) (0.35 * std::sin(2.0 * glimlv2::kPi * 110.0 * t)) + burst * noise;
            right[i] = (float) (0.15 * std::sin(2.0 * glimlv2::kPi * 1760.0 * t)) + 0.5f * left[i] + 0.5f * burst * noise;
        }
    }
}

int main(int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: glim_two_builds_child lv2|vst3|lv2,vst3|vst3,lv2 <output file>" << std::endl;
        return 2;
    }
    const juce::StringArray order = juce::StringArray::fromTokens(argv[1], ",", "");

    const juce::ScopedJuceInitialiser_GUI juce;
    {
        std::unique_ptr<Build> lv2, vst3;
        std::vector<Build*> loaded;
        for (const auto& name : order)
        {
            auto& build = name == "lv2" ? lv2 : vst3;
            if (name == "lv2")
                build = std::make_unique<Lv2Build>();
            else
                build = std::make_unique<Vst3Build>();
            if (! build->load())
            {
                report("load_failed", name.toStdString());
                return 1;
            }
            report("loaded", name.toStdString());
            loaded.push_back(build.get());
        }

        std::vector<float> left, right;
        makeMix(left, right);

        for (int block = 0; block < kBlocks; ++block)
        {
            if (block == kSwitchAt)
                for (auto* build : loaded)
                    build->switchModulesOn();
            if (block == kRestoreAt)
                for (size_t b = 0; b < loaded.size(); ++b)
                    if (! loaded[b]->saveAndRestore())
                    {
                        report("restore_failed", order[(int) b].toStdString());
                        return 1;
                    }

            for (auto* build : loaded)
                build->process(left.data() + block * kBlock, right.data() + block * kBlock, kBlock);

            // The host's message loop runs between blocks, and the plug-ins' timers tick meanwhile.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        report("played", std::to_string(kBlocks * kBlock));

        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(argv[2], "wb"), &std::fclose);
        if (file == nullptr)
            return 1;
        for (auto* build : { lv2.get(), vst3.get() })
            if (build != nullptr)
            {
                const std::string name = build == lv2.get() ? "lv2" : "vst3";
                const auto frames = (uint32_t) (build->output.size() / 2);
                std::fprintf(file.get(), "%s %u\n", name.c_str(), frames);
                std::fwrite(build->output.data(), sizeof(float), build->output.size(), file.get());
            }

        // The instances go, in the order they came.
        for (const auto& name : order)
            (name == "lv2" ? lv2 : vst3).reset();
    }
    report("destroyed", "1");
    return 0;
}
