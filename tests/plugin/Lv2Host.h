// A small LV2 host on lilv for the tests that load the built bundle: the world with nothing
// but the bundle in it, and one instance with every port connected, its state saved and restored
// as a host does.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifndef GLIM_LV2_BUNDLE
#error "GLIM_LV2_BUNDLE must name the built Glimmerhain.lv2 folder"
#endif

namespace glimlv2
{
    constexpr const char* kPluginUri = "https://varnelsoft.de/plugins/glimmerhain";
    constexpr double kPi = 3.14159265358979323846;

    inline std::string parameterUri(const std::string& id) { return std::string(kPluginUri) + ":" + id; }

    // Every module switch but the Maximizer's, which stays at its default (on).
    const char* const kOtherModuleSwitches[] = {
        "eq_on", "match_on", "bal_on", "dyn_on", "bass_on", "imp_on", "exc_on", "img_on"
    };

    // A host's URID table. The plug-in may map from its own threads, so it is locked.
    class UridMap
    {
    public:
        UridMap()
        {
            map.handle = this;
            map.map = &UridMap::mapUri;
            unmap.handle = this;
            unmap.unmap = &UridMap::unmapUrid;
        }

        LV2_URID operator()(const std::string& uri) { return mapUri(this, uri.c_str()); }
        std::string uriOf(LV2_URID id)
        {
            const char* uri = unmapUrid(this, id);
            return uri != nullptr ? uri : "";
        }

        LV2_URID_Map map {};
        LV2_URID_Unmap unmap {};

    private:
        static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& self = *static_cast<UridMap*>(handle);
            const std::lock_guard<std::mutex> lock(self.mutex);
            const auto found = self.ids.find(uri);
            if (found != self.ids.end())
                return found->second;
            self.uris.emplace_back(uri);
            const auto id = (LV2_URID) self.uris.size();
            self.ids.emplace(uri, id);
            return id;
        }

        static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID id)
        {
            auto& self = *static_cast<UridMap*>(handle);
            const std::lock_guard<std::mutex> lock(self.mutex);
            return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
        }

        std::mutex mutex;
        std::map<std::string, LV2_URID> ids;
        std::deque<std::string> uris; // a deque never moves its strings, so c_str() stays valid
    };

    // lilv's world with nothing but the built bundle in it.
    class Lv2World
    {
    public:
        Lv2World()
        {
            world = lilv_world_new();
            LilvNode* bundle = lilv_new_file_uri(world, nullptr, (std::string(GLIM_LV2_BUNDLE) + "/").c_str());
            lilv_world_load_bundle(world, bundle);
            lilv_node_free(bundle);

            pluginUri = node(kPluginUri);
            plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
        }

        ~Lv2World()
        {
            for (auto* n : nodes)
                lilv_node_free(n);
            lilv_world_free(world);
        }

        Lv2World(const Lv2World&) = delete;
        Lv2World& operator=(const Lv2World&) = delete;

        // A URI node that lives as long as the world.
        const LilvNode* node(const std::string& uri)
        {
            nodes.push_back(lilv_new_uri(world, uri.c_str()));
            return nodes.back();
        }

        bool isPort(const LilvPort* port, const char* classUri)
        {
            return lilv_port_is_a(plugin, port, node(classUri));
        }

        std::string portGroup(const LilvPort* port)
        {
            LilvNodes* groups = lilv_port_get_value(plugin, port, node(LV2_PORT_GROUPS__group));
            std::string result;
            if (groups != nullptr && lilv_nodes_size(groups) > 0)
                result = lilv_node_as_uri(lilv_nodes_get_first(groups));
            lilv_nodes_free(groups);
            return result;
        }

        std::string portDesignation(const LilvPort* port)
        {
            LilvNodes* values = lilv_port_get_value(plugin, port, node(LV2_CORE__designation));
            std::string result;
            if (values != nullptr && lilv_nodes_size(values) > 0)
                result = lilv_node_as_uri(lilv_nodes_get_first(values));
            lilv_nodes_free(values);
            return result;
        }

        std::string pluginValue(const char* predicate)
        {
            LilvNodes* values = lilv_plugin_get_value(plugin, node(predicate));
            std::string result;
            if (values != nullptr && lilv_nodes_size(values) > 0)
                result = lilv_node_as_string(lilv_nodes_get_first(values));
            lilv_nodes_free(values);
            return result;
        }

        std::string nameOf(const std::string& subject)
        {
            LilvNode* name = lilv_world_get(world, node(subject), node(LV2_CORE__name), nullptr);
            std::string result = name != nullptr ? lilv_node_as_string(name) : "";
            lilv_node_free(name);
            return result;
        }

        bool isWritableParameter(const std::string& id)
        {
            return lilv_world_ask(world, pluginUri, node(LV2_PATCH__writable), node(parameterUri(id)));
        }

        LilvWorld* world = nullptr;
        const LilvNode* pluginUri = nullptr;
        const LilvPlugin* plugin = nullptr;

    private:
        std::vector<LilvNode*> nodes;
    };

    // What a host does with the audio ports the plug-in declares optional (the side-chain).
    enum class OptionalPorts { connected, leftUnconnected };

    // What a host tells the plug-in of its block lengths. A bounded host offers
    // bufs:boundedBlockLength with its maximum (and nominal and minimum); an unbounded one (as
    // Audacity) offers no bound, and at most its nominal block length.
    enum class BlockBound { bounded, nominalOnly, none };

    // One instance with every port connected: audio to buffers of the longest block, control
    // ports to their defaults, atom ports to sequences of the size the plug-in asks for. Optional
    // audio ports may be left unconnected, as JUCE's own LV2 hosting does with a side-chain
    // that is switched off; their buffers then exist on this side only.
    class HostedPlugin
    {
    public:
        HostedPlugin(Lv2World& w, double sampleRate, uint32_t maxBlockIn,
                     OptionalPorts optionalPorts = OptionalPorts::connected,
                     BlockBound bound = BlockBound::bounded, uint32_t nominalBlock = 512)
            : world(w), maxBlock(maxBlockIn), connectOptional(optionalPorts == OptionalPorts::connected)
        {
            const auto intType = urids(LV2_ATOM__Int);
            const auto floatType = urids(LV2_ATOM__Float);
            maxLength = (int32_t) maxBlock;
            nominalLength = (int32_t) std::min<uint32_t>(maxBlock, nominalBlock);
            minLength = 1;
            rate = (float) sampleRate;

            if (bound == BlockBound::bounded)
            {
                options.push_back({ LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxLength });
                options.push_back({ LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minLength });
            }
            if (bound != BlockBound::none)
                options.push_back({ LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &nominalLength });
            options.push_back({ LV2_OPTIONS_INSTANCE, 0, urids(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate });
            options.push_back({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

            mapFeature = { LV2_URID__map, &urids.map };
            unmapFeature = { LV2_URID__unmap, &urids.unmap };
            boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            optionsFeature = { LV2_OPTIONS__options, options.data() };
            std::vector<const LV2_Feature*> features { &mapFeature, &unmapFeature, &optionsFeature };
            if (bound == BlockBound::bounded)
                features.push_back(&boundedFeature);
            features.push_back(nullptr);

            atomChunk = urids(LV2_ATOM__Chunk);
            lv2_atom_forge_init(&forge, &urids.map);
            patchSet = urids(LV2_PATCH__Set);
            patchProperty = urids(LV2_PATCH__property);
            patchValue = urids(LV2_PATCH__value);

            instance = lilv_plugin_instantiate(world.plugin, sampleRate, features.data());
            if (instance == nullptr)
                return;

            connectAllPorts();
            lilv_instance_activate(instance);
        }

        ~HostedPlugin()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate(instance);
                lilv_instance_free(instance);
            }
        }

        HostedPlugin(const HostedPlugin&) = delete;
        HostedPlugin& operator=(const HostedPlugin&) = delete;

        bool isValid() const { return instance != nullptr && problem.empty(); }

        // Sent as a patch:Set at the start of the next block, in the parameter's own units.
        void setParameter(const std::string& id, float value)
        {
            pending.emplace_back(urids(parameterUri(id)), value);
        }

        float* input(size_t channel) { return audio[audioInputs[channel]].data(); }
        const float* output(size_t channel) const { return audio[audioOutputs[channel]].data(); }
        float latency() const { return control[latencyPort]; }

        // How a block reaches the plug-in; a test may measure around lilv_instance_run.
        using RunCall = long (*)(LilvInstance*, uint32_t);
        static long plainRun(LilvInstance* instance, uint32_t numSamples)
        {
            lilv_instance_run(instance, numSamples);
            return 0;
        }

        // Runs one block and returns what `call` says of it.
        long run(uint32_t numSamples, RunCall call = plainRun)
        {
            writeInputSequence();
            for (const auto port : atomOutputs)
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms[port].data());
                sequence->atom.type = atomChunk;
                sequence->atom.size = (uint32_t) (atoms[port].size() * sizeof(uint64_t) - sizeof(LV2_Atom));
            }

            const long result = call(instance, numSamples);
            pending.clear();
            return result;
        }

        // The plug-in's state as a host keeps it: values by the URIs of their keys and types.
        struct StoredValue
        {
            std::string type;
            uint32_t flags = 0;
            std::vector<uint8_t> bytes;
            bool operator==(const StoredValue& other) const
            {
                return type == other.type && flags == other.flags && bytes == other.bytes;
            }
        };
        using State = std::map<std::string, StoredValue>;

        bool saveState(State& state)
        {
            struct Context
            {
                UridMap& urids;
                State& state;
            } context { urids, state };
            const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t flags) {
                auto& c = *static_cast<Context*>(handle);
                const auto* bytes = static_cast<const uint8_t*>(value);
                c.state[c.urids.uriOf(key)] = { c.urids.uriOf(type), flags, { bytes, bytes + size } };
                return LV2_STATE_SUCCESS;
            };
            const auto* interface = stateInterface();
            return interface != nullptr
                   && interface->save(lilv_instance_get_handle(instance), store, &context,
                                      LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) == LV2_STATE_SUCCESS;
        }

        bool restoreState(const State& state)
        {
            struct Context
            {
                UridMap& urids;
                const State& state;
            } context { urids, state };
            const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                     uint32_t* flags) -> const void* {
                auto& c = *static_cast<Context*>(handle);
                const auto found = c.state.find(c.urids.uriOf(key));
                if (found == c.state.end())
                    return nullptr;
                *size = found->second.bytes.size();
                *type = c.urids(found->second.type);
                *flags = found->second.flags;
                return found->second.bytes.data();
            };
            const auto* interface = stateInterface();
            return interface != nullptr
                   && interface->restore(lilv_instance_get_handle(instance), retrieve, &context,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) == LV2_STATE_SUCCESS;
        }

        const LV2_State_Interface* stateInterface() const
        {
            return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        }

        LilvInstance* instance = nullptr;
        std::string problem;
        std::vector<uint32_t> audioInputs, audioOutputs;

    private:
        void connectAllPorts()
        {
            const auto numPorts = lilv_plugin_get_num_ports(world.plugin);
            std::vector<float> minimum(numPorts), maximum(numPorts), defaults(numPorts);
            lilv_plugin_get_port_ranges_float(world.plugin, minimum.data(), maximum.data(), defaults.data());

            audio.resize(numPorts);
            control.assign(numPorts, 0.0f);
            atoms.resize(numPorts);
            const LilvNode* minimumSize = world.node(LV2_RESIZE_PORT__minimumSize);

            for (uint32_t i = 0; i < numPorts; ++i)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, i);
                const bool isInput = world.isPort(port, LV2_CORE__InputPort);
                void* data = nullptr;

                if (world.isPort(port, LV2_CORE__AudioPort))
                {
                    audio[i].assign(maxBlock, 0.0f);
                    (isInput ? audioInputs : audioOutputs).push_back(i);
                    data = audio[i].data();
                    if (! connectOptional && lilv_port_has_property(world.plugin, port, world.node(LV2_CORE__connectionOptional)))
                        continue;
                }
                else if (world.isPort(port, LV2_CORE__ControlPort))
                {
                    control[i] = isInput && ! std::isnan(defaults[i]) ? defaults[i] : -1.0f;
                    if (! isInput && world.portDesignation(port) == LV2_CORE__latency)
                        latencyPort = i;
                    data = &control[i];
                }
                else if (world.isPort(port, LV2_ATOM__AtomPort))
                {
                    size_t bytes = 8192;
                    if (LilvNodes* sizes = lilv_port_get_value(world.plugin, port, minimumSize))
                    {
                        if (lilv_nodes_size(sizes) > 0)
                            bytes = std::max(bytes, (size_t) lilv_node_as_int(lilv_nodes_get_first(sizes)));
                        lilv_nodes_free(sizes);
                    }
                    atoms[i].assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
                    (isInput ? atomInputs : atomOutputs).push_back(i);
                    data = atoms[i].data();
                }
                else
                {
                    problem += "Port " + std::to_string(i) + " has a kind this host does not serve. ";
                    continue;
                }

                lilv_instance_connect_port(instance, i, data);
            }
        }

        void writeInputSequence()
        {
            for (const auto port : atomInputs)
            {
                auto& buffer = atoms[port];
                lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * sizeof(uint64_t));
                LV2_Atom_Forge_Frame sequenceFrame;
                lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
                for (const auto& [property, value] : pending)
                {
                    lv2_atom_forge_frame_time(&forge, 0);
                    LV2_Atom_Forge_Frame objectFrame;
                    lv2_atom_forge_object(&forge, &objectFrame, 0, patchSet);
                    lv2_atom_forge_key(&forge, patchProperty);
                    lv2_atom_forge_urid(&forge, property);
                    lv2_atom_forge_key(&forge, patchValue);
                    lv2_atom_forge_float(&forge, value);
                    lv2_atom_forge_pop(&forge, &objectFrame);
                }
                lv2_atom_forge_pop(&forge, &sequenceFrame);
            }
        }

        Lv2World& world;
        uint32_t maxBlock;
        bool connectOptional;
        UridMap urids;
        int32_t maxLength = 0, nominalLength = 0, minLength = 0;
        float rate = 0.0f;
        std::vector<LV2_Options_Option> options;
        LV2_Feature mapFeature {}, unmapFeature {}, boundedFeature {}, optionsFeature {};

        LV2_Atom_Forge forge {};
        LV2_URID atomChunk = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
        std::vector<std::pair<LV2_URID, float>> pending;

        std::vector<std::vector<float>> audio;
        std::vector<float> control;
        std::vector<std::vector<uint64_t>> atoms; // 64-bit words keep the atoms aligned
        std::vector<uint32_t> atomInputs, atomOutputs;
        uint32_t latencyPort = 0;
    };

    // A sine that carries on from block to block.
    struct Sine
    {
        double frequency, amplitude, sampleRate;
        int64_t position = 0;

        void fill(float* destination, uint32_t numSamples)
        {
            for (uint32_t i = 0; i < numSamples; ++i, ++position)
                destination[i] = (float) (amplitude * std::sin(2.0 * kPi * frequency * (double) position / sampleRate));
        }
    };

}
