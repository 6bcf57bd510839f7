// The built LV2 bundle as LV2 hosts read it: through the system's lilv, the library that jalv, lv2info and most
// Linux hosts use.

#include <lilv/lilv.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char* lv2Core = "http://lv2plug.in/ns/lv2core#";
constexpr const char* patchWritable = "http://lv2plug.in/ns/ext/patch#writable";
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* presetClass = "http://lv2plug.in/ns/ext/presets#Preset";
constexpr const char* midiEvent = "http://lv2plug.in/ns/ext/midi#MidiEvent";

// An environment variable that is set but empty counts as unset, so the build's path is used then.
// Inside the quotes the name is plain text and reaches getenv as it stands; in the last return it
// is the macro, which must expand to something a std::string can be made from.
std::string artefactsDir()
{
    if (const char* fromEnvironment = std::getenv("TILVANE_ARTEFACTS_DIR");
        fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return TILVANE_ARTEFACTS_DIR;
}

// Nodes come from a C library and must go back through lilv_node_free, not delete. unique_ptr
// skips the deleter for null, so a failed lookup can be held in a Node as well.
struct NodeDeleter
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct NodesDeleter
{
    void operator()(LilvNodes* nodes) const { lilv_nodes_free(nodes); }
};
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

// Copies pointers, not nodes: the entries still belong to the collection and dangle once it is
// freed, so the Nodes owner must outlive the returned vector. The first argument of LILV_FOREACH
// is the collection kind, the third is the variable that happens to share its name.
std::vector<const LilvNode*> toVector(const LilvNodes* nodes)
{
    std::vector<const LilvNode*> result;
    LILV_FOREACH (nodes, i, nodes)
        result.push_back(lilv_nodes_get(nodes, i));
    return result;
}

// One lilv world holding the built bundle.
class Lv2Bundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The world starts empty and gets this one bundle instead of everything installed, so a
        // copy elsewhere on the system cannot make the tests pass.
        world = lilv_world_new();
        // The trailing slash matters: lilv expects a bundle URI to name a directory, and relative
        // file names in the manifest resolve against it.
        const auto bundlePath = artefactsDir() + "/LV2/Tilvane.lv2/";
        Node bundle { lilv_new_file_uri(world, nullptr, bundlePath.c_str()) };
        lilv_world_load_bundle(world, bundle.get());

        pluginUri.reset(lilv_new_uri(world, TILVANE_LV2_URI));
        // The plug-in is borrowed from the world and is not freed separately.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginUri.get());
        ASSERT_NE(plugin, nullptr) << "lilv finds no plug-in " << TILVANE_LV2_URI << " in " << bundlePath;
        // Loads the plug-in's data files.
        ASSERT_TRUE(lilv_plugin_verify(plugin)) << "lilv finds the plug-in's description invalid";
    }

    // Nodes refer to their world, so they are released before it. Left to the members'
    // destructors, they would be freed after the world was gone. GoogleTest also calls this when
    // an assertion in SetUp has failed.
    void TearDown() override
    {
        writable.reset();
        pluginUri.reset();
        lilv_world_free(world);
    }

    Node uri(const std::string& text) const { return Node { lilv_new_uri(world, text.c_str()) }; }

    // The null object is the wildcard: the result is a new node the caller owns, or null when no
    // statement matches.
    Node get(const LilvNode* subject, const std::string& predicate) const
    {
        return Node { lilv_world_get(world, subject, uri(predicate).get(), nullptr) };
    }

    // The plug-in's parameters (patch properties), by their label.
    std::map<std::string, const LilvNode*> parametersByLabel() const
    {
        // The values point into the writable collection, so loadParameters must run first and must
        // not run again while the map is in use. Parameters without a label are left out, and two
        // with the same label collapse into one entry.
        std::map<std::string, const LilvNode*> result;
        for (const auto* parameter : toVector(writable.get()))
            if (auto label = get(parameter, rdfsLabel))
                result[lilv_node_as_string(label.get())] = parameter;
        return result;
    }

    // A missing value becomes NAN, which EXPECT_FLOAT_EQ treats as unequal to everything, so an
    // absent statement fails the comparison instead of passing as zero.
    float number(const LilvNode* subject, const std::string& predicate) const
    {
        auto node = get(subject, predicate);
        return node != nullptr ? lilv_node_as_float(node.get()) : NAN;
    }

    LilvWorld* world = nullptr;
    Node pluginUri;
    const LilvPlugin* plugin = nullptr;
    Nodes writable { nullptr };

    void loadParameters()
    {
        writable.reset(lilv_world_find_nodes(world, pluginUri.get(), uri(patchWritable).get(), nullptr));
    }
};

TEST_F(Lv2Bundle, DescribesTheReverbEffectOfQuillfern)
{
    Node name { lilv_plugin_get_name(plugin) };
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name.get()), "Tilvane");

    Node author { lilv_plugin_get_author_name(plugin) };
    ASSERT_NE(author, nullptr);
    EXPECT_STREQ(lilv_node_as_string(author.get()), "Quillfern");

    // An empty mail address resolves to the Turtle file itself: hosts then show a file path as the address.
    Node mail { lilv_plugin_get_author_email(plugin) };
    if (mail != nullptr)
    {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: 0 for a mailto address, npos otherwise. Having no address at all is
        // accepted.
        EXPECT_EQ(std::string(lilv_node_as_uri(mail.get())).rfind("mailto:", 0), 0u)
            << "the author's mail address is " << lilv_node_as_uri(mail.get());
    }

    // Asked of the description itself: lilv names the class only when the LV2 specifications are loaded too.
    const auto type = uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    EXPECT_TRUE(lilv_world_ask(world, pluginUri.get(), type.get(), uri(std::string(lv2Core) + "ReverbPlugin").get()))
        << "the plug-in is not declared an lv2:ReverbPlugin, so hosts do not file it under reverbs";
}

TEST_F(Lv2Bundle, HasStereoAudioPortsAndAMidiInput)
{
    const auto audio = uri(std::string(lv2Core) + "AudioPort");
    const auto input = uri(std::string(lv2Core) + "InputPort");
    const auto output = uri(std::string(lv2Core) + "OutputPort");
    // A port is counted when it has every class listed; the closing nullptr ends the variable
    // argument list.
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audio.get(), input.get(), nullptr), 2u);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(plugin, audio.get(), output.get(), nullptr), 2u);

    const auto midi = uri(midiEvent);
    bool midiInput = false;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, input.get()) && lilv_port_supports_event(plugin, port, midi.get()))
            midiInput = true;
    }
    EXPECT_TRUE(midiInput) << "no input port takes MIDI events";
}

TEST_F(Lv2Bundle, OffersTheFourteenProgramsAsPresets)
{
    Nodes presets { lilv_plugin_get_related(plugin, uri(presetClass).get()) };
    std::vector<std::string> labels;
    for (const auto* preset : toVector(presets.get()))
    {
        // A preset's own data file is read on request; the label is looked up after that. A preset
        // that still has no label adds nothing here and shows up as a missing entry in the
        // comparison.
        lilv_world_load_resource(world, preset);
        if (auto label = get(preset, rdfsLabel))
            labels.push_back(lilv_node_as_string(label.get()));
    }
    std::sort(labels.begin(), labels.end());
    // Kept in byte order to match the sorted labels; a new program has to be inserted at its
    // sorted place. Since both sides are vectors, a preset listed twice fails too.
    const std::vector<std::string> expected { "Duck / Ducked Room",    "Init",
                                              "Mix / Room Only",       "Mix / Subtle Tiles",
                                              "Party / Club Restroom", "Party / Door Ajar",
                                              "Party / Door Closed",   "Room / Large Restroom",
                                              "Room / Powder Room",    "Space / Cafe Restroom",
                                              "Space / Guest Bathtub", "Space / Hotel Bathroom",
                                              "Tile / Porcelain And Glass", "Tile / Towels Hung Up" };
    EXPECT_EQ(labels, expected);
}

struct ParameterCase
{
    const char* label;
    // Plain units, not a normalised 0 to 1: Input, for example, runs from -24 to 24 with its
    // default at 0.
    float minimum, maximum, defaultValue;
    // Scale points, plain value to label; empty for a continuous parameter.
    std::map<float, std::string> scalePoints;
};

TEST_F(Lv2Bundle, ParametersCarryPlainRangesAndScalePointsAtPlainValues)
{
    loadParameters();
    const auto parameters = parametersByLabel();
    const std::map<float, std::string> switchPoints { { 0.0f, "Off" }, { 1.0f, "On" } };
    const std::vector<ParameterCase> cases {
        { "Room", 0.0f, 1.0f, 0.4f, {} },
        { "Tile", 0.0f, 1.0f, 0.8f, {} },
        { "Door", 0.0f, 1.0f, 0.0f, {} },
        { "Mix", 0.0f, 1.0f, 0.35f, {} },
        { "Duck", 0.0f, 1.0f, 0.0f, switchPoints },
        { "Input", -24.0f, 24.0f, 0.0f, {} },
        { "Output", -24.0f, 24.0f, 0.0f, {} },
        { "Bypass", 0.0f, 1.0f, 0.0f, switchPoints },
        { "Space", 0.0f, 2.0f, 0.0f, { { 0.0f, "HOTEL BATHROOM" }, { 1.0f, "CAFE RESTROOM" }, { 2.0f, "GUEST BATHTUB" } } },
    };
    // The loop below looks up expected labels only, so this count is what catches an extra
    // labelled parameter.
    EXPECT_EQ(parameters.size(), cases.size());

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto found = parameters.find(c.label);
        // Ends the test here, because found must not be dereferenced when it is the end iterator.
        ASSERT_NE(found, parameters.end()) << "the bundle has no parameter labelled " << c.label;
        const auto* parameter = found->second;

        EXPECT_FLOAT_EQ(number(parameter, std::string(lv2Core) + "minimum"), c.minimum);
        EXPECT_FLOAT_EQ(number(parameter, std::string(lv2Core) + "maximum"), c.maximum);
        EXPECT_FLOAT_EQ(number(parameter, std::string(lv2Core) + "default"), c.defaultValue);

        // A host shows a scale point's label when the parameter has that point's value.
        Nodes points { lilv_world_find_nodes(world, parameter, uri(std::string(lv2Core) + "scalePoint").get(), nullptr) };
        // Keyed by value, so position and text are compared together. Space needs keys 0, 1 and 2;
        // points placed at 0, 0.5 and 1 would fail even with the right labels. A continuous
        // parameter must leave this map empty.
        std::map<float, std::string> seen;
        for (const auto* point : toVector(points.get()))
        {
            auto label = get(point, rdfsLabel);
            auto value = get(point, rdfValue);
            ASSERT_TRUE(label != nullptr && value != nullptr) << "a scale point lacks its label or value";
            seen[lilv_node_as_float(value.get())] = lilv_node_as_string(label.get());
        }
        EXPECT_EQ(seen, c.scalePoints) << "the scale points do not sit at the values that select them";
    }
}
} // namespace
