// The built LV2 bundle as a real host sees it: lilv loads it, finds the plug-in by its URI,
// instantiates it with the features JUCE's LV2 wrapper insists on and runs audio through it.
// The global allocator is replaced by the counting one, so that the host can hold
// lilv_instance_run to zero allocations on its own thread; that makes this a program of its own.
#include "AllocationCounter.h"

#include <gtest/gtest.h>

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

namespace
{
    // The lookup in Lv2World is by this exact string and the parameter URIs are built on it, so it
    // has to match the URI in the bundle's own data.
    constexpr const char* kPluginUri = "https://varnelsoft.de/plugins/glimmerhain";
    constexpr double kPi = 3.14159265358979323846;

    // For the id "eq_on" this gives the plug-in URI followed by ":eq_on". isWritableParameter()
    // looks that string up in the bundle's data and setParameter() maps it to a URID, so both
    // depend on the same spelling.
    std::string parameterUri(const std::string& id) { return std::string(kPluginUri) + ":" + id; }

    // Every module switch but the Maximizer's, which stays at its default (on).
    const char* const kOtherModuleSwitches[] = {
        "eq_on", "match_on", "bal_on", "dyn_on", "bass_on", "imp_on", "exc_on", "img_on"
    };

    // A host's URID table. The plug-in may map from its own threads, so it is locked.
    class UridMap
    {
    public:
        // Both C structs carry a raw pointer back to this object, so it has to stay at the address
        // where it was constructed. The mutex member already rules out copying and moving.
        UridMap()
        {
            map.handle = this;
            map.map = &UridMap::mapUri;
            unmap.handle = this;
            unmap.unmap = &UridMap::unmapUrid;
        }

        // The host's own lookups share the table with the plug-in's, so both sides get the same
        // number for the same URI.
        LV2_URID operator()(const std::string& uri) { return mapUri(this, uri.c_str()); }

        LV2_URID_Map map {};
        LV2_URID_Unmap unmap {};

    private:
        // Finds or adds a URI. The id is the one-based position in uris, so the first URI gets 1
        // and 0 stays free, which LV2 reserves for "no URID". One lock spans the search and the
        // insertion; otherwise two threads asking for the same new URI could give it two ids.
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

        // The reverse lookup: id 1 reads uris[0], while 0 and ids past the end give null. The
        // returned pointer is used after the lock is gone, which works because entries are not
        // removed or changed while the table lives.
        static const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID id)
        {
            auto& self = *static_cast<UridMap*>(handle);
            const std::lock_guard<std::mutex> lock(self.mutex);
            return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
        }

        std::mutex mutex;
        // The two containers are the two directions of one table and grow together under the
        // mutex: ids[uri] == n means uris[n - 1] == uri.
        std::map<std::string, LV2_URID> ids;
        std::deque<std::string> uris; // a deque never moves its strings, so c_str() stays valid
    };

    // lilv's world with nothing but the built bundle in it.
    class Lv2World
    {
    public:
        // A constructor cannot use gtest's ASSERT macros, so a bundle that fails to load or lacks
        // the plug-in shows up as a null plugin member, which the tests check before they go on.
        Lv2World()
        {
            world = lilv_world_new();
            // The trailing slash matters: lilv expects a bundle's URI to end in one, since it
            // names a folder against which the files inside are resolved.
            LilvNode* bundle = lilv_new_file_uri(world, nullptr, (std::string(GLIM_LV2_BUNDLE) + "/").c_str());
            lilv_world_load_bundle(world, bundle);
            lilv_node_free(bundle);

            pluginUri = node(kPluginUri);
            // The plug-in belongs to the world and is not freed separately.
            plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri);
        }

        ~Lv2World()
        {
            // The nodes go first, because lilv nodes refer to the world that made them.
            for (auto* n : nodes)
                lilv_node_free(n);
            lilv_world_free(world);
        }

        // A copy would free the same world and nodes a second time.
        Lv2World(const Lv2World&) = delete;
        Lv2World& operator=(const Lv2World&) = delete;

        // A URI node that lives as long as the world.
        const LilvNode* node(const std::string& uri)
        {
            // A URI asked for twice gets two nodes. All of them are kept until the destructor, so
            // callers can pass the result straight into a lilv call and must not free it.
            nodes.push_back(lilv_new_uri(world, uri.c_str()));
            return nodes.back();
        }

        bool isPort(const LilvPort* port, const char* classUri)
        {
            return lilv_port_is_a(plugin, port, node(classUri));
        }

        // Gives an empty string for a port without a group. The text is copied out before the
        // collection is freed, because lilv_nodes_get_first() points into that collection.
        std::string portGroup(const LilvPort* port)
        {
            LilvNodes* groups = lilv_port_get_value(plugin, port, node(LV2_PORT_GROUPS__group));
            std::string result;
            if (groups != nullptr && lilv_nodes_size(groups) > 0)
                result = lilv_node_as_uri(lilv_nodes_get_first(groups));
            lilv_nodes_free(groups);
            return result;
        }

        // Works like portGroup(). The tests use it to tell left from right among the audio ports,
        // and connectAllPorts() to find the latency output.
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

        // Asks the world and not the plug-in, because the subject can be another resource, such as
        // a port group. Unlike the result of node(), the node returned by lilv_world_get() belongs
        // to the caller and is freed here. A missing name gives an empty string.
        std::string nameOf(const std::string& subject)
        {
            LilvNode* name = lilv_world_get(world, node(subject), node(LV2_CORE__name), nullptr);
            std::string result = name != nullptr ? lilv_node_as_string(name) : "";
            lilv_node_free(name);
            return result;
        }

        // Parameters are reached through patch messages and not through control ports, so the
        // question is whether the data holds the statement "plug-in, patch:writable, parameter".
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

    // One instance with every port connected: audio to buffers of the longest block, control
    // ports to their defaults, atom ports to sequences of the size the plug-in asks for. Optional
    // audio ports may be left unconnected, as JUCE's own LV2 hosting does with a side-chain
    // that is switched off; their buffers then exist on this side only.
    class HostedPlugin
    {
    public:
        // If instantiation fails, the constructor returns early with a null instance and no ports
        // connected. Tests must therefore check instance or isValid() before they touch a buffer
        // or call run().
        HostedPlugin(Lv2World& w, double sampleRate, uint32_t maxBlockIn,
                     OptionalPorts optionalPorts = OptionalPorts::connected)
            : world(w), maxBlock(maxBlockIn), connectOptional(optionalPorts == OptionalPorts::connected)
        {
            const auto intType = urids(LV2_ATOM__Int);
            const auto floatType = urids(LV2_ATOM__Float);
            // The option entries below hold pointers to these members and not copies, so the
            // values are set first and live as long as the object. The nominal length is capped: a
            // maxBlock of 1024 gives 512, one of 256 gives 256.
            maxLength = (int32_t) maxBlock;
            nominalLength = (int32_t) std::min<uint32_t>(maxBlock, 512);
            minLength = 1;
            rate = (float) sampleRate;

            // The entry with key 0 and a null value ends the array, which carries no count. The
            // sample rate is a float here although lilv_plugin_instantiate() takes a double.
            options = {
                { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxLength },
                { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &nominalLength },
                { LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minLength },
                { LV2_OPTIONS_INSTANCE, 0, urids(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };

            // The feature structs are members, so their addresses stay valid after the constructor
            // returns. Just the list of pointers is local, and a null pointer ends it.
            mapFeature = { LV2_URID__map, &urids.map };
            unmapFeature = { LV2_URID__unmap, &urids.unmap };
            boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            optionsFeature = { LV2_OPTIONS__options, options.data() };
            const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &boundedFeature, &optionsFeature, nullptr };

            // These URIDs are looked up once here, so building messages for a block needs no
            // search in the map.
            atomChunk = urids(LV2_ATOM__Chunk);
            lv2_atom_forge_init(&forge, &urids.map);
            patchSet = urids(LV2_PATCH__Set);
            patchProperty = urids(LV2_PATCH__property);
            patchValue = urids(LV2_PATCH__value);

            instance = lilv_plugin_instantiate(world.plugin, sampleRate, features);
            if (instance == nullptr)
                return;

            // LV2 wants the ports connected before the first run and activation before it too,
            // hence this order.
            connectAllPorts();
            lilv_instance_activate(instance);
        }

        // The instance is released in the destructor's body, while the buffers, options and URID
        // map it points to still exist; members are destroyed after the body. Without an instance
        // there is nothing to deactivate or free.
        ~HostedPlugin()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate(instance);
                lilv_instance_free(instance);
            }
        }

        // The plug-in holds addresses of this object's members, and a copy would also free the
        // same instance twice.
        HostedPlugin(const HostedPlugin&) = delete;
        HostedPlugin& operator=(const HostedPlugin&) = delete;

        bool isValid() const { return instance != nullptr && problem.empty(); }

        // Sent as a patch:Set at the start of the next block, in the parameter's own units.
        void setParameter(const std::string& id, float value)
        {
            // Mapping a new URI can allocate and takes the map's lock, so it happens here and not
            // inside the counted part of run(). Values queued for the same parameter are kept and
            // sent in the order of the calls.
            pending.emplace_back(urids(parameterUri(id)), value);
        }

        // The channel counts audio ports in port order and is not an LV2 port index. As the first
        // test establishes, inputs 0 and 1 are the main pair, 2 and 3 the side-chain. A buffer
        // holds maxBlock samples, which is the limit for what may be filled or run.
        float* input(size_t channel) { return audio[audioInputs[channel]].data(); }
        const float* output(size_t channel) const { return audio[audioOutputs[channel]].data(); }
        float latency() const { return control[latencyPort]; }

        // Runs one block and returns what lilv_instance_run allocated on this thread.
        long run(uint32_t numSamples)
        {
            // Message building stays outside the counted call, so allocations made on the host's
            // side are not charged to the plug-in.
            writeInputSequence();
            for (const auto port : atomOutputs)
            {
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms[port].data());
                // An LV2 host announces an output atom port's capacity before a run as a Chunk,
                // and the plug-in overwrites that header with its own sequence. It has to be
                // restored for each block. A buffer of 8192 bytes announces 8184, since the 8-byte
                // atom header is not part of the size.
                sequence->atom.type = atomChunk;
                sequence->atom.size = (uint32_t) (atoms[port].size() * sizeof(uint64_t) - sizeof(LV2_Atom));
            }

            const long made = glimtest::allocationsDuring([&] { lilv_instance_run(instance, numSamples); });
            // Parameter changes go out once; without this they would be sent again with the next
            // block.
            pending.clear();
            return made;
        }

        LilvInstance* instance = nullptr;
        // Collects a sentence for each port of an unsupported kind. Such a port stays unconnected
        // and isValid() turns false.
        std::string problem;
        // LV2 port indices in port order, which input() and output() use to turn a channel into a
        // buffer.
        std::vector<uint32_t> audioInputs, audioOutputs;

    private:
        // Gives each supported port its storage and hands the plug-in the address. The outer
        // vectors get their final size before the loop and are not resized afterwards, because a
        // reallocation would leave the plug-in with stale pointers.
        void connectAllPorts()
        {
            const auto numPorts = lilv_plugin_get_num_ports(world.plugin);
            std::vector<float> minimum(numPorts), maximum(numPorts), defaults(numPorts);
            // lilv reports a missing range value as NaN, which is why the default is tested before
            // it is used below.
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
                    // The buffer is made and the index recorded before the optional port may be
                    // skipped, so input(2) and input(3) stay usable when the side-chain is
                    // unconnected.
                    audio[i].assign(maxBlock, 0.0f);
                    (isInput ? audioInputs : audioOutputs).push_back(i);
                    data = audio[i].data();
                    if (! connectOptional && lilv_port_has_property(world.plugin, port, world.node(LV2_CORE__connectionOptional)))
                        continue;
                }
                else if (world.isPort(port, LV2_CORE__ControlPort))
                {
                    // Control outputs start at -1, as do inputs without a default. A latency still
                    // at -1 after a run would therefore mean that the plug-in did not write it.
                    control[i] = isInput && ! std::isnan(defaults[i]) ? defaults[i] : -1.0f;
                    if (! isInput && world.portDesignation(port) == LV2_CORE__latency)
                        latencyPort = i;
                    data = &control[i];
                }
                else if (world.isPort(port, LV2_ATOM__AtomPort))
                {
                    // A floor for the buffer size: the port's own minimum counts if it is larger,
                    // and a port that states none gets 8192 bytes.
                    size_t bytes = 8192;
                    if (LilvNodes* sizes = lilv_port_get_value(world.plugin, port, minimumSize))
                    {
                        if (lilv_nodes_size(sizes) > 0)
                            bytes = std::max(bytes, (size_t) lilv_node_as_int(lilv_nodes_get_first(sizes)));
                        lilv_nodes_free(sizes);
                    }
                    // Rounds up to whole 64-bit words: 8192 bytes take 1024 words, 8193 take 1025.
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

        // Writes one sequence into each atom input: an event with a patch:Set object per pending
        // parameter, naming the property by URID and the value as a float. With nothing pending
        // the result is still a valid, empty sequence, so the plug-in does not read the previous
        // block's events again.
        void writeInputSequence()
        {
            for (const auto port : atomInputs)
            {
                auto& buffer = atoms[port];
                // Setting the buffer also puts the forge back at its start, so the new sequence
                // overwrites the old one.
                lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size() * sizeof(uint64_t));
                LV2_Atom_Forge_Frame sequenceFrame;
                lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
                for (const auto& [property, value] : pending)
                {
                    // Frame 0 makes the change take its place before the block's first sample.
                    lv2_atom_forge_frame_time(&forge, 0);
                    LV2_Atom_Forge_Frame objectFrame;
                    lv2_atom_forge_object(&forge, &objectFrame, 0, patchSet);
                    lv2_atom_forge_key(&forge, patchProperty);
                    lv2_atom_forge_urid(&forge, property);
                    lv2_atom_forge_key(&forge, patchValue);
                    lv2_atom_forge_float(&forge, value);
                    // The object's frame is closed before the sequence's. Frames nest like a
                    // stack, and the forge adds what it writes to the size of the frames still
                    // open.
                    lv2_atom_forge_pop(&forge, &objectFrame);
                }
                lv2_atom_forge_pop(&forge, &sequenceFrame);
            }
        }

        // Held by reference, so the world must outlive this object. In the fixture the world is a
        // member and the hosts are locals of the test body.
        Lv2World& world;
        uint32_t maxBlock;
        bool connectOptional;
        UridMap urids;
        int32_t maxLength = 0, nominalLength = 0, minLength = 0;
        float rate = 0.0f;
        // The entries point at the four numbers above, and optionsFeature points at this vector's
        // storage, so it must not grow after the constructor has filled it.
        std::vector<LV2_Options_Option> options;
        LV2_Feature mapFeature {}, unmapFeature {}, boundedFeature {}, optionsFeature {};

        LV2_Atom_Forge forge {};
        LV2_URID atomChunk = 0, patchSet = 0, patchProperty = 0, patchValue = 0;
        std::vector<std::pair<LV2_URID, float>> pending;

        // audio, control and atoms have one entry per port and are indexed by LV2 port index;
        // entries for ports of another kind stay empty or unused.
        std::vector<std::vector<float>> audio;
        std::vector<float> control;
        std::vector<std::vector<uint64_t>> atoms; // 64-bit words keep the atoms aligned
        std::vector<uint32_t> atomInputs, atomOutputs;
        uint32_t latencyPort = 0;
    };

    // A sine that carries on from block to block.
    struct Sine
    {
        // Each sample is computed from the running position and not from an accumulated phase, so
        // rounding errors do not add up and the way the signal is cut into blocks does not change
        // it. At 1000 Hz and 48000 samples per second a period is 48 samples, with the first crest
        // at position 12.
        double frequency, amplitude, sampleRate;
        int64_t position = 0;

        void fill(float* destination, uint32_t numSamples)
        {
            for (uint32_t i = 0; i < numSamples; ++i, ++position)
                destination[i] = (float) (amplitude * std::sin(2.0 * kPi * frequency * (double) position / sampleRate));
        }
    };

    // A sample rate with the latency, in samples, that the plug-in must report there: 72 at 44100
    // Hz and 78 at 48000 Hz, both a little over 1.6 ms.
    struct RateCase
    {
        double sampleRate;
        int latency;
    };

    // googletest finds this by argument-dependent lookup and prints the rate in its messages
    // instead of the struct's raw bytes.
    void PrintTo(const RateCase& c, std::ostream* os) { *os << c.sampleRate << " Hz"; }
}

// ---------------------------------------------------------------------------------------------

TEST(Lv2Bundle, HostFindsGlimmerhainWithStereoPortsSideChainAndLatency)
{
    Lv2World w;
    // Fatal, because the checks that follow use the plug-in pointer.
    ASSERT_NE(w.plugin, nullptr) << "no plug-in " << kPluginUri << " in " << GLIM_LV2_BUNDLE;
    EXPECT_TRUE(lilv_plugin_verify(w.plugin));

    LilvNode* name = lilv_plugin_get_name(w.plugin);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Glimmerhain");
    lilv_node_free(name);

    // Everything the plug-in requires, this host (and any ordinary one) offers.
    LilvNodes* required = lilv_plugin_get_required_features(w.plugin);
    LILV_FOREACH (nodes, it, required)
    {
        // HostedPlugin also offers urid:unmap, but a plug-in that required it would fail here,
        // since it is not among the three accepted features.
        const std::string feature = lilv_node_as_uri(lilv_nodes_get(required, it));
        EXPECT_TRUE(feature == LV2_URID__map || feature == LV2_BUF_SIZE__boundedBlockLength
                    || feature == LV2_OPTIONS__options)
            << "requires " << feature;
    }
    lilv_nodes_free(required);

    const std::string mainInput = w.pluginValue(LV2_PORT_GROUPS__mainInput);
    const std::string mainOutput = w.pluginValue(LV2_PORT_GROUPS__mainOutput);
    // portGroup() gives an empty string for a port without a group. If the main group were missing
    // too, the comparisons below would match empty with empty and prove nothing.
    ASSERT_FALSE(mainInput.empty());
    ASSERT_FALSE(mainOutput.empty());

    struct AudioPort
    {
        std::string group, designation;
        bool optional;
    };
    std::vector<AudioPort> inputs, outputs;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(w.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(w.plugin, i);
        if (! w.isPort(port, LV2_CORE__AudioPort))
            continue;
        AudioPort p { w.portGroup(port), w.portDesignation(port),
                      lilv_port_has_property(w.plugin, port, w.node(LV2_CORE__connectionOptional)) };
        (w.isPort(port, LV2_CORE__InputPort) ? inputs : outputs).push_back(p);
    }

    // Fatal, since the loop below indexes four inputs and two outputs. It also relies on port
    // order: the main pair first, then the side-chain, left before right in both.
    ASSERT_EQ(inputs.size(), 4u) << "stereo in plus the side-chain's two inputs";
    ASSERT_EQ(outputs.size(), 2u);
    const char* const sides[] = { LV2_PORT_GROUPS__left, LV2_PORT_GROUPS__right };
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ(inputs[c].group, mainInput);
        EXPECT_EQ(inputs[c].designation, sides[c]);
        EXPECT_FALSE(inputs[c].optional);
        EXPECT_EQ(outputs[c].group, mainOutput);
        EXPECT_EQ(outputs[c].designation, sides[c]);

        EXPECT_NE(inputs[2 + c].group, mainInput);
        // For c = 0 this compares a port with itself; for c = 1 it shows that both side-chain
        // channels share one group.
        EXPECT_EQ(inputs[2 + c].group, inputs[2].group);
        EXPECT_EQ(inputs[2 + c].designation, sides[c]);
        EXPECT_TRUE(inputs[2 + c].optional);
    }
    EXPECT_EQ(w.nameOf(inputs[2].group), "Sidechain");

    // Checked first, because the latency port's index means something only if there is such a
    // port.
    ASSERT_TRUE(lilv_plugin_has_latency(w.plugin));
    const LilvPort* latency = lilv_plugin_get_port_by_index(w.plugin, lilv_plugin_get_latency_port_index(w.plugin));
    EXPECT_TRUE(w.isPort(latency, LV2_CORE__OutputPort));
    EXPECT_TRUE(w.isPort(latency, LV2_CORE__ControlPort));
    EXPECT_TRUE(lilv_port_has_property(w.plugin, latency, w.node(LV2_CORE__reportsLatency)));

    // The switches the other tests turn off are parameters a host may set.
    for (const char* id : kOtherModuleSwitches)
        EXPECT_TRUE(w.isWritableParameter(id)) << id;
    // Checked on its own, because the list above leaves this switch out.
    EXPECT_TRUE(w.isWritableParameter("max_on"));
}

// googletest builds a new fixture for each test and rate, so each one loads the bundle into a
// world of its own.
class Lv2HostRun : public ::testing::TestWithParam<RateCase>
{
protected:
    // A fatal failure in SetUp() keeps the test body from running, so the bodies can use
    // world.plugin without another check.
    void SetUp() override { ASSERT_NE(world.plugin, nullptr); }

    Lv2World world;
};

TEST_P(Lv2HostRun, DefaultsGiveFiniteAudibleOutputBelowTheCeiling)
{
    const double rate = GetParam().sampleRate;
    HostedPlugin host(world, rate, 1024);
    ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_TRUE(host.isValid()) << host.problem;
    ASSERT_EQ(host.audioInputs.size(), 4u);
    ASSERT_EQ(host.audioOutputs.size(), 2u);

    // A full-scale sine: the Maximizer at its defaults holds it under its -1 dB ceiling.
    Sine left { 1000.0, 1.0, rate }, right { 1000.0, 1.0, rate };
    // One second of audio. At 44100 Hz that is 43 blocks of 1024 and a last one of 68 samples.
    const auto total = (uint32_t) rate;
    double sumOfSquares = 0.0;
    uint32_t measured = 0;
    float peak = 0.0f;
    bool finite = true;

    for (uint32_t done = 0; done < total; done += 1024)
    {
        const uint32_t n = std::min<uint32_t>(1024, total - done);
        left.fill(host.input(0), n);
        right.fill(host.input(1), n);
        host.run(n);

        for (size_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i)
            {
                const float y = host.output(c)[i];
                // Tracked separately from the peak, because std::max(peak, NaN) returns peak and
                // would hide a NaN.
                finite = finite && std::isfinite(y);
                peak = std::max(peak, std::abs(y));
                // The level is taken from blocks that start in the second half, so start-up and
                // settling do not lower it. At 44100 Hz the first such block starts at sample
                // 22528. The peak, by contrast, covers the whole second.
                if (done >= total / 2)
                {
                    sumOfSquares += (double) y * y;
                    ++measured;
                }
            }
    }

    EXPECT_TRUE(finite);
    ASSERT_GT(measured, 0u);
    // A full-scale sine has an RMS of about 0.707, and one scaled to the ceiling about 0.63. The
    // bound of 0.4 leaves room for the processing but catches silence or a heavy drop. Both
    // channels go into the mean.
    EXPECT_GT(std::sqrt(sumOfSquares / measured), 0.4);
    // -1 dB is a factor of 10^(-1/20), about 0.891; the small addend allows for float rounding.
    EXPECT_LE(peak, std::pow(10.0f, -1.0f / 20.0f) + 1e-6f);
    EXPECT_EQ(host.latency(), (float) GetParam().latency);
}

TEST_P(Lv2HostRun, QuietSineLeavesDelayedByExactlyTheReportedLatency)
{
    const double rate = GetParam().sampleRate;
    const int latency = GetParam().latency;
    HostedPlugin host(world, rate, 1024);
    ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_TRUE(host.isValid()) << host.problem;
    ASSERT_EQ(host.audioInputs.size(), 4u);

    // The switches go out with the first block at frame 0, so the comparison below can start at
    // the very first output sample. The Maximizer stays on, and the sines peak at 0.1 and 0.08,
    // far below its ceiling.
    for (const char* id : kOtherModuleSwitches)
        host.setParameter(id, 0.0f);

    // Different signals on every input, so that a swapped channel or a side-chain that leaks
    // into the output shows; block lengths as a host that splits its cycles would send them.
    Sine mainLeft { 997.0, 0.1, rate }, mainRight { 441.0, 0.08, rate };
    Sine sideLeft { 3000.0, 0.3, rate }, sideRight { 5100.0, 0.25, rate };
    const uint32_t lengths[] = { 1024, 1000, 333, 17, 1, 512, 700, 1024, 64, 513 };

    std::vector<float> in[2], out[2];
    // The lengths add up to 5188 samples, so two rounds give 10376 per channel. The second round
    // also puts a block of 1024 right after one of 513.
    for (int round = 0; round < 2; ++round)
        for (const uint32_t n : lengths)
        {
            mainLeft.fill(host.input(0), n);
            mainRight.fill(host.input(1), n);
            sideLeft.fill(host.input(2), n);
            sideRight.fill(host.input(3), n);
            host.run(n);
            for (size_t c = 0; c < 2; ++c)
            {
                in[c].insert(in[c].end(), host.input(c), host.input(c) + n);
                out[c].insert(out[c].end(), host.output(c), host.output(c) + n);
            }
        }

    EXPECT_EQ(host.latency(), (float) latency);

    for (size_t c = 0; c < 2; ++c)
    {
        float worst = 0.0f;
        size_t worstAt = 0;
        for (size_t n = 0; n < out[c].size(); ++n)
        {
            // With a latency of 78, outputs 0 to 77 must be silent and output 78 must equal input
            // 0. A reported latency that is off by one sample would already show as a large error
            // on a sine.
            const float expected = n < (size_t) latency ? 0.0f : in[c][n - (size_t) latency];
            const float error = std::abs(out[c][n] - expected);
            if (error > worst)
            {
                worst = error;
                worstAt = n;
            }
        }
        // One check per channel on the largest error, so that a shifted signal gives one message
        // with a position and not thousands.
        EXPECT_LE(worst, 1e-6f) << "channel " << c << " differs most at sample " << worstAt;
    }
}

TEST_P(Lv2HostRun, ASideChainLeftUnconnectedReadsAsSilence)
{
    const double rate = GetParam().sampleRate;
    HostedPlugin open(world, rate, 1024, OptionalPorts::leftUnconnected);
    // This instance has its side-chain connected to buffers that were filled with zeros and are
    // not written to here. It is the reference for what an unconnected side-chain must sound like.
    HostedPlugin silent(world, rate, 1024);
    ASSERT_NE(open.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_NE(silent.instance, nullptr);
    ASSERT_TRUE(open.isValid()) << open.problem;
    ASSERT_EQ(open.audioInputs.size(), 4u);

    // Every module on, so that anything a stray side-chain sample reached would show.
    for (auto* host : { &open, &silent })
        for (const char* id : kOtherModuleSwitches)
            host->setParameter(id, 1.0f);

    Sine left { 440.0, 0.5, rate }, right { 660.0, 0.4, rate };
    const uint32_t lengths[] = { 1024, 512, 333, 1, 1024, 700, 64 };
    for (int round = 0; round < 8; ++round)
        for (const uint32_t n : lengths)
        {
            left.fill(open.input(0), n);
            right.fill(open.input(1), n);
            // Copied and not filled a second time, because fill() moves the sine's position on and
            // the two instances would get different samples.
            for (size_t c = 0; c < 2; ++c)
                std::memcpy(silent.input(c), open.input(c), n * sizeof(float));
            open.run(n);
            silent.run(n);

            // A comparison of the bytes, with no tolerance: both instances get the same input and
            // settings, so the slightest influence of the side-chain counts. The assertion is
            // fatal and stops at the first block that differs.
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ(std::memcmp(open.output(c), silent.output(c), n * sizeof(float)), 0)
                    << "channel " << c << " in round " << round << ", a block of " << n;
        }
}

TEST_P(Lv2HostRun, RunAllocatesNothingOnceTheLongestBlockHasRun)
{
    const double rate = GetParam().sampleRate;
    constexpr uint32_t maxBlock = 1024;
    HostedPlugin host(world, rate, maxBlock);
    ASSERT_NE(host.instance, nullptr) << "lilv could not instantiate the plug-in at " << rate << " Hz";
    ASSERT_TRUE(host.isValid()) << host.problem;

    // The counter must see what the plug-in's own code allocates, or a zero below means
    // nothing: saving the state builds its text on the heap.
    const auto* state = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(host.instance, LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    size_t stateBytes = 0;
    // Stores nothing and just adds up the sizes; the handle is the address of stateBytes. The
    // lambda captures nothing, so it converts to the plain function pointer that the C interface
    // takes.
    const auto store = [](LV2_State_Handle handle, uint32_t, const void*, size_t size, uint32_t, uint32_t) {
        *static_cast<size_t*>(handle) += size;
        return LV2_STATE_SUCCESS;
    };
    const long savingAllocations = glimtest::allocationsDuring([&] {
        state->save(lilv_instance_get_handle(host.instance), store, &stateBytes,
                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    });
    EXPECT_GT(stateBytes, 0u);
    // Fatal, since the zero counts further down would prove nothing if this one were zero as well.
    ASSERT_GT(savingAllocations, 0) << "the allocation counter does not reach into the plug-in";

    Sine left { 220.0, 0.5, rate }, right { 330.0, 0.5, rate }, side { 1500.0, 0.2, rate };
    // Fills all four inputs, with the same signal on both side-chain channels. Called outside
    // run(), so it is not part of the count.
    const auto feed = [&](uint32_t n) {
        left.fill(host.input(0), n);
        right.fill(host.input(1), n);
        side.fill(host.input(2), n);
        std::memcpy(host.input(3), host.input(2), n * sizeof(float));
    };

    // This block's count is dropped on purpose: buffers that grow to the longest block on first
    // use may do so here.
    feed(maxBlock);
    host.run(maxBlock);

    // Steady full-length blocks, with the host automating the output gain, a choice and a
    // switch now and then (each value goes through its parameter's range on this thread).
    long allocated = 0;
    for (int block = 0; block < 300; ++block)
    {
        // Changes come at blocks 0, 25, 50 and so on, twelve times in 300. Multiples of 50 send
        // the first value of each pair and the ones between send the second, so the values really
        // alternate.
        if (block % 25 == 0)
        {
            host.setParameter("out_gain", block % 50 == 0 ? -0.5f : 0.0f);
            host.setParameter("max_mode", block % 50 == 0 ? 2.0f : 1.0f);
            host.setParameter("ref_loop", block % 50 == 0 ? 0.0f : 1.0f);
        }
        feed(maxBlock);
        allocated += host.run(maxBlock);
    }
    EXPECT_EQ(allocated, 0) << "in blocks of " << maxBlock;

    // Then shorter and shorter blocks of many lengths, each length twice. They never grow:
    // JUCE 7.0.5's wrapper resizes its buffer with a reallocation whenever a block is longer
    // than the one before it, which is the framework's and not the plug-in's.
    allocated = 0;
    int blocks = 0;
    // The step is 1 + (7n mod 23), between 1 and 23 samples: 1024 is followed by 1008 and then
    // 989. The inner min keeps the unsigned subtraction from wrapping and the outer max stops at
    // 1, where the loop ends after running that length too.
    for (uint32_t n = maxBlock;; n = std::max<uint32_t>(1, n - std::min<uint32_t>(n, 1 + (n * 7) % 23)))
    {
        for (int twice = 0; twice < 2; ++twice, ++blocks)
        {
            feed(n);
            allocated += host.run(n);
        }
        if (n == 1)
            break;
    }
    // Guards the loop itself: a changed step that ran through few lengths would make the zero
    // below worth little.
    EXPECT_GT(blocks, 100);
    EXPECT_EQ(allocated, 0) << "in blocks of falling lengths";
}

// Each TEST_P above runs once per case, which gives eight tests.
INSTANTIATE_TEST_SUITE_P(SampleRates, Lv2HostRun,
                         ::testing::Values(RateCase { 44100.0, 72 }, RateCase { 48000.0, 78 }),
                         [](const ::testing::TestParamInfo<RateCase>& rate) {
                             // googletest allows just letters, digits and underscores in such a
                             // name, so the rate is cast to int to leave out the decimal point, as
                             // in "At44100Hz".
                             return "At" + std::to_string((int) rate.param.sampleRate) + "Hz";
                         });
