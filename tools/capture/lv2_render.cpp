// Offline LV2 host for the factory captures: renders a mono WAV through one
// plug-in at 48 kHz with fixed control values, block by block, with no clock
// and no threads, so the same input and settings always give the same output.
//
//   talwick_capture_render <plugin-uri> <in.wav> <out.wav> [symbol=value ...]
//
// Controls not named keep the plug-in's default. The output is 32-bit float.

#include "tools/talwick/common/WavFile.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// The plug-in is instantiated at this rate, and the input file must match it.
constexpr double kSampleRate = 48000.0;
// Passed to the plug-in as both the minimum and the maximum block length, and used for every run
// call.
constexpr int kBlock = 256;

// A tiny URID map: plug-ins ask for a handful of URIs at instantiation.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;

    // Hands out IDs 1, 2, 3 in the order URIs are first asked for, so 0, which LV2 reserves for
    // "no URID", is never given; a URI asked for again gets its earlier ID.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        auto found = self.ids.find(uri);
        if (found != self.ids.end())
            return found->second;
        // After three distinct URIs the next new one gets 4.
        const auto id = static_cast<LV2_URID>(self.ids.size() + 1);
        self.ids.emplace(uri, id);
        return id;
    }
};

struct Setting
{
    std::string symbol;
    float value = 0.0f;
};

Setting parseSetting(const std::string& text)
{
    // eq == 0 rejects an empty symbol such as "=1".
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw std::runtime_error("expected symbol=value, got '" + text + "'");
    char* end = nullptr;
    const std::string number = text.substr(eq + 1);
    const float value = std::strtof(number.c_str(), &end);
    // strtof must consume the whole text, so "0.5x" fails; the empty check is needed because
    // strtof on "" leaves end pointing at the terminating zero.
    if (number.empty() || *end != '\0')
        throw std::runtime_error("not a number in '" + text + "'");
    return {text.substr(0, eq), value};
}

int run(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: %s <plugin-uri> <in.wav> <out.wav> [symbol=value ...]\n", argv[0]);
        return 2;
    }
    std::vector<Setting> settings;
    // Settings are parsed before any file or plug-in work, so a malformed one fails at once.
    for (int i = 4; i < argc; ++i)
        settings.push_back(parseSetting(argv[i]));

    const auto wav = talwick::cli::readWav(argv[2]);
    if (wav.numChannels() != 1)
        throw std::runtime_error(std::string(argv[2]) + ": expected a mono file");
    // The plug-in runs at the capture rate; another rate would come out
    // labelled wrong.
    if (wav.sampleRate != kSampleRate)
        throw std::runtime_error(std::string(argv[2]) + ": expected 48000 Hz, got "
                                 + std::to_string(static_cast<long long>(wav.sampleRate)) + " Hz");
    const std::vector<float>& input = wav.channels.front();

    LilvWorld* world = lilv_world_new();
    // The guard frees the world on any later throw; instanceGuard is declared after it, so the
    // instance is freed before the world.
    std::unique_ptr<LilvWorld, void (*)(LilvWorld*)> worldGuard(world, lilv_world_free);
    lilv_world_load_all(world);

    LilvNode* uri = lilv_new_uri(world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (plugin == nullptr)
        throw std::runtime_error(std::string("plug-in not found: ") + argv[1]);

    UridMap uridMap;
    LV2_URID_Map mapFeatureData{&uridMap, &UridMap::map};
    const LV2_Feature mapFeature{LV2_URID__map, &mapFeatureData};
    // These two features carry no data: listing them is the promise about block lengths that the
    // options below spell out.
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature fixedFeature{LV2_BUF_SIZE__fixedBlockLength, nullptr};

    const int32_t blockLength = kBlock;
    const LV2_URID intType = UridMap::map(&uridMap, LV2_ATOM__Int);
    // The options array ends with an all-zero entry, which marks its end.
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&uridMap, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, UridMap::map(&uridMap, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    // LV2_Feature::data is a non-const pointer, hence the cast.
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&mapFeature, &boundedFeature, &fixedFeature, &optionsFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate(plugin, kSampleRate, features);
    if (instance == nullptr)
        throw std::runtime_error("the plug-in refused to instantiate");
    std::unique_ptr<LilvInstance, void (*)(LilvInstance*)> instanceGuard(instance, lilv_instance_free);

    LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);

    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    // Sized once and never resized, so the element addresses handed to connect_port stay valid for
    // the whole run.
    std::vector<float> controls(portCount, 0.0f);
    std::vector<float> defaults(portCount, 0.0f);
    // lilv fills in each port's default; ports without one get NaN, which the control branch turns
    // into 0.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());

    // Atom ports get an empty sequence (inputs) or room for one (outputs).
    std::vector<std::vector<uint64_t>> atomBuffers;
    std::vector<float> inBlock(kBlock), outBlock(kBlock), scratch(kBlock);
    int audioIn = -1, audioOut = -1;
    // Marks which settings matched a port, so unknown symbols are reported after every port has
    // been seen.
    std::vector<bool> used(settings.size(), false);

    for (uint32_t p = 0; p < portCount; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool isInput = lilv_port_is_a(plugin, port, inputClass);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        if (lilv_port_is_a(plugin, port, controlClass))
        {
            controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            // Every setting is checked, so when a symbol is named twice the later value wins.
            for (size_t s = 0; s < settings.size(); ++s)
                if (settings[s].symbol == symbol)
                {
                    controls[p] = settings[s].value;
                    used[s] = true;
                }
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
        else if (lilv_port_is_a(plugin, port, audioClass))
        {
            // Only the first audio input and the first audio output carry the file; any further
            // audio ports share the scratch buffer.
            if (isInput && audioIn < 0)
            {
                audioIn = static_cast<int>(p);
                lilv_instance_connect_port(instance, p, inBlock.data());
            }
            else if (!isInput && audioOut < 0)
            {
                audioOut = static_cast<int>(p);
                lilv_instance_connect_port(instance, p, outBlock.data());
            }
            else
                lilv_instance_connect_port(instance, p, scratch.data());
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
        {
            // 1024 uint64 values give 8192 bytes, 8-byte aligned as atom sequences need.
            atomBuffers.emplace_back(1024, 0);
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers.back().data());
            sequence->atom.type = UridMap::map(&uridMap, LV2_ATOM__Sequence);
            // An input sequence's size covers only the body header, so it holds no events; an
            // output's size is the buffer's capacity minus the atom header, telling the plug-in
            // how much room it may fill.
            sequence->atom.size = isInput ? sizeof(LV2_Atom_Sequence_Body) : 1024 * 8 - sizeof(LV2_Atom);
            lilv_instance_connect_port(instance, p, sequence);
        }
        else
            lilv_instance_connect_port(instance, p, nullptr);
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);

    // Checked only after every port has been seen, since any port may match a setting.
    for (size_t s = 0; s < settings.size(); ++s)
        if (!used[s])
            throw std::runtime_error("the plug-in has no control '" + settings[s].symbol + "'");
    if (audioIn < 0 || audioOut < 0)
        throw std::runtime_error("the plug-in needs one audio input and one audio output");

    lilv_instance_activate(instance);
    std::vector<float> output(input.size(), 0.0f);
    // The last block is shorter: it is zero-padded (the fill below), run as a full block, and only
    // its first n output samples are kept, so the output has exactly the input's length.
    for (size_t start = 0; start < input.size(); start += kBlock)
    {
        const size_t n = std::min<size_t>(kBlock, input.size() - start);
        std::fill(inBlock.begin(), inBlock.end(), 0.0f);
        std::copy(input.begin() + static_cast<long>(start), input.begin() + static_cast<long>(start + n), inBlock.begin());
        // Always a full block: some plug-ins require a fixed length.
        lilv_instance_run(instance, kBlock);
        std::copy(outBlock.begin(), outBlock.begin() + static_cast<long>(n), output.begin() + static_cast<long>(start));
    }
    lilv_instance_deactivate(instance);

    talwick::cli::writeWavFloat32(argv[3], {output}, kSampleRate);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        // Any error thrown while rendering becomes one line on stderr and exit code 1, apart from
        // the usage code 2.
        return run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "talwick_capture_render: %s\n", e.what());
        return 1;
    }
}
