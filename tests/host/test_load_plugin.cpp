/*
 * Loads the built plugin through JUCE's VST3 and LV2 hosts and runs the same `checkPlugin` on each
 * instance. `instantiate` takes the first description a format finds for a path or URI. The check
 * covers the name, the 47 parameter names, the 15 programs, 20 blocks of noise that must stay
 * finite, and a state save/restore round trip. `hostKeepsOrder` chooses between comparisons that
 * depend on order and comparisons of sets only.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// LV2 plugins are instantiated by URI rather than by file, after the search paths have been
// scanned.
constexpr const char* kLv2Uri = "https://orvastel.com/plugins/talwick";

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format, const juce::String& fileOrId)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fileOrId);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    // Only the first description is used, at 48 kHz and 512 samples. An error fails the test, but
    // the instance, possibly null, is still returned for the caller's null check.
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // Names are compared at a 64-character limit; the first match wins, and null means no
    // parameter has that name.
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// What every host relies on, checked on a real loaded binary. VST3 keeps our
// parameter and program order; JUCE's LV2 host sorts ports and presets by
// name, so there only the sets are compared.
void checkPlugin (juce::AudioPluginInstance& plugin, bool hostKeepsOrder)
{
    EXPECT_EQ (plugin.getName(), "TALWICK");
    juce::StringArray expected { "Key", "Scale" };
    for (int d = 1; d <= 12; ++d)
        expected.add ("Degree " + juce::String (d));
    expected.addArray ({ "Range Low", "Range High", "Taper", "Tuning Mode", "Tuning Hz", "Fine Tuning", "Harmonics",
                         "Safety Limiter", "Gain", "Q", "Decay", "Dynamics", "Tilt", "Shift", "Inverse", "Solo",
                         "Solo Removed", "MIDI Follow", "Heat Mode", "Heat", "Heat Color", "Heat Gain", "Heat Match",
                         "Tape Wow", "Tape Crosstalk", "Tube Bias", "Tube Sag", "Cassette Age", "Cassette Hiss",
                         "Vinyl Wear", "Vinyl Crackle", "Amp Type", "Amp Drive" });
    // 2 key/scale + 12 degrees + 33 others = 47.
    ASSERT_EQ (expected.size(), 47);

    // The format wrappers add their own host controls (VST3: bypass and
    // program change; LV2: bypass) beside our 47.
    juce::StringArray names, extras;
    for (auto* p : plugin.getParameters())
        (expected.contains (p->getName (64)) ? names : extras).add (p->getName (64));
    EXPECT_EQ (names.size(), 47);
    EXPECT_LE (extras.size(), 2) << extras.joinIntoString (", ");
    for (const auto& e : extras)
        EXPECT_TRUE (e.containsIgnoreCase ("bypass") || e.containsIgnoreCase ("program")) << e;
    if (hostKeepsOrder)
    {
        for (int i = 0; i < 47; ++i)
            EXPECT_EQ (plugin.getParameters()[i]->getName (64), expected[i]) << i;
    }

    EXPECT_EQ (plugin.getNumPrograms(), 15);
    juce::StringArray programs;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
    {
        EXPECT_TRUE (plugin.getProgramName (i).isNotEmpty()) << i;
        programs.add (plugin.getProgramName (i));
    }
    EXPECT_TRUE (programs.contains ("Clean Diatonic Lift"));
    EXPECT_TRUE (programs.contains ("Triad Shout"));
    if (hostKeepsOrder)
    {
        EXPECT_EQ (plugin.getProgramName (1), "Clean Diatonic Lift");
    }

    // Stereo in and out, at the same rate and block size used to instantiate.
    plugin.setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    // Seed 3 makes the noise the same on every run; samples lie in [−0.25, 0.25).
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    juce::MidiBuffer midi;
    // The buffer is processed in place, so each block's output is the next block's input.
    for (int block = 0; block < 20; ++block)
        plugin.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));

    // A changed parameter survives a save and a load.
    auto* gain = findByName (plugin, "Gain");
    ASSERT_NE (gain, nullptr);
    // Saves at 0.75, moves to 0.5, then restores: the restored plugin must serialise byte-for-byte
    // like the saved state.
    gain->setValueNotifyingHost (0.75f);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    gain->setValueNotifyingHost (0.5f);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    plugin.getStateInformation (again);
    EXPECT_EQ (again, state);
    // JUCE's LV2 host keeps its own copies of the control ports and does not
    // read restored values back into them, so only VST3 shows it here.
    if (hostKeepsOrder)
    {
        EXPECT_NEAR (gain->getValue(), 0.75f, 1e-4f);
    }
    plugin.releaseResources();
}
} // namespace

TEST (HostLoad, Vst3)
{
    juce::VST3PluginFormat format;
    const auto bundle = juce::File (TALWICK_VST3_PATH);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    auto plugin = instantiate (format, bundle.getFullPathName());
    ASSERT_NE (plugin, nullptr);
    checkPlugin (*plugin, true);
}

TEST (HostLoad, Lv2)
{
    juce::LV2PluginFormat format;
    const auto folder = juce::File (TALWICK_LV2_PATH);
    ASSERT_TRUE (folder.getChildFile ("TALWICK.lv2").isDirectory()) << folder.getFullPathName();
    // Points the LV2 host at the build folder (recursively) so that the URI lookup can find the
    // bundle there.
    format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
    auto plugin = instantiate (format, kLv2Uri);
    ASSERT_NE (plugin, nullptr);
    checkPlugin (*plugin, false);
}
