// The preset box: factory programs then the user's files, one-shot choices,
// and what a user file sets. Every test reads its own scratch preset folder.
#include "tests/editor/GuiFixture.h"
#include "tests/editor/NewsScratch.h"

#include "plugin/Parameters.h"
#include "plugin/editor/PresetMenu.h"

#include <map>

namespace
{
using talwick::test::componentAs;
using talwick::test::openEditor;
using talwick::test::plain;

// Programs take item ids 1 to 15, so the first user file gets id 16.
constexpr int kPrograms = 15; // "Default" and the fourteen factory presets

// Each test gets a fresh Presets folder inside the scratch dir from NewsScratchTest. Tests may
// delete or fill this folder freely.
class PresetMenuTest : public talwick::test::NewsScratchTest
{
protected:
    void SetUp() override
    {
        NewsScratchTest::SetUp();
        presets = dir.getChildFile ("Presets");
        ASSERT_TRUE (presets.createDirectory());
    }

    // The parent directory is created first so that names with a subfolder, such as
    // "Sub/Deep.xml", can be written.
    juce::File write (const juce::String& name, const juce::String& text)
    {
        auto f = presets.getChildFile (name);
        EXPECT_TRUE (f.getParentDirectory().createDirectory());
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }

    std::unique_ptr<talwick::cli::GuiSession> open (std::vector<std::pair<std::string, std::string>> sets = {})
    {
        return openEditor (juce::Point<int> (1240, 660), std::move (sets));
    }

    static juce::ComboBox& box (talwick::cli::GuiSession& s) { return *componentAs<juce::ComboBox> (s, "presetBox"); }

    // The item id of the entry with this text.
    static int idOf (talwick::cli::GuiSession& s, const juce::String& text)
    {
        auto& b = box (s);
        for (int i = 0; i < b.getNumItems(); ++i)
            if (b.getItemText (i) == text)
                return b.getItemId (i);
        // With no matching item, the test records a failure and returns -1 so that it can carry
        // on.
        ADD_FAILURE() << "no item " << text;
        return -1;
    }

    // Each parameter is stored as its plain value keyed by id. Comparing two maps therefore checks
    // the whole parameter state at once.
    static std::map<juce::String, float> allParameters (talwick::cli::GuiSession& s)
    {
        std::map<juce::String, float> values;
        for (auto* p : s.getProcessor().getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
        return values;
    }

    // Stores off-default per-dot values. dotTweaked reads 0 dB offset and a Q scale of 1 as
    // untouched.
    static void tweakDot (talwick::cli::GuiSession& s, int i)
    {
        s.getProcessor().dotGainOffsetDb[(size_t) i].store (7.5f);
        s.getProcessor().dotQScale[(size_t) i].store (2.0f);
    }

    static bool dotTweaked (talwick::cli::GuiSession& s, int i)
    {
        return s.getProcessor().dotGainOffsetDb[(size_t) i].load() != 0.0f || s.getProcessor().dotQScale[(size_t) i].load() != 1.0f;
    }

    // After every pick the box falls back to no selection and its "Presets" placeholder. This lets
    // the same item be chosen again.
    static void expectShowsPresets (talwick::cli::GuiSession& s)
    {
        EXPECT_EQ (box (s).getSelectedId(), 0);
        EXPECT_TRUE (box (s).getText().isEmpty());
        EXPECT_EQ (box (s).getTextWhenNothingSelected(), "Presets");
    }

    juce::File presets;
};

TEST_F (PresetMenuTest, FactoryItemsThenUserFilesNeverShadowingAFactoryName)
{
    write ("My Bright.xml", "<TALWICKPreset gain=\"6\"/>");
    write ("Another.xml", "<TALWICKPreset/>");
    // This file and default.xml share a name key with a factory program, so neither is listed.
    // notes.txt is not .xml, and Sub/Deep.xml sits in a subfolder, so they are skipped too. The
    // symlink is listed, which leaves three user items, sorted.
    write ("Clean_Pyramid.xml", "<TALWICKPreset gain=\"-20\"/>"); // "Clean Pyramid" by name key
    write ("default.xml", "<TALWICKPreset/>");                   // the "Default" program
    write ("notes.txt", "<TALWICKPreset/>");
    write ("Sub/Deep.xml", "<TALWICKPreset/>");
    const auto outside = dir.getChildFile ("elsewhere.xml");
    ASSERT_TRUE (outside.replaceWithText ("<TALWICKPreset/>"));
    ASSERT_TRUE (outside.createSymbolicLink (presets.getChildFile ("Linked.xml"), true));

    auto s = open();
    auto& b = box (*s);
    // Fifteen programs plus three user files gives 18 items.
    ASSERT_EQ (b.getNumItems(), kPrograms + 3);
    for (int i = 0; i < kPrograms; ++i)
    {
        EXPECT_EQ (b.getItemId (i), i + 1);
        EXPECT_EQ (b.getItemText (i), s->getProcessor().getProgramName (i));
    }
    const char* users[] = { "Another", "Linked", "My Bright" };
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_EQ (b.getItemText (kPrograms + j), users[j]);
        EXPECT_EQ (b.getItemId (kPrograms + j), kPrograms + j + 1);
    }
    EXPECT_EQ (s->getEditor().getPresetMenu().getUserPresetFiles().size(), 3);
    EXPECT_EQ (b.getTooltip(), "Factory and saved presets.");
    expectShowsPresets (*s);
}

TEST_F (PresetMenuTest, NameKeyKeepsLettersAndDigitsLowerCased)
{
    // Only letters and digits survive, lower-cased. The accented letters in the last case are
    // dropped, so just "t" is left.
    const std::pair<const char*, const char*> cases[] = {
        { "Clean_Pyramid", "cleanpyramid" }, { "Out-of-Key Cleaner", "outofkeycleaner" },
        { "  A1 b2 ", "a1b2" }, { "___", "" }, { "\xc3\x89t\xc3\xa9", "t" },
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ (talwick::presetNameKey (juce::String::fromUTF8 (name)), key) << name;
}

TEST_F (PresetMenuTest, AMissingFolderLeavesOnlyTheFactoryPresets)
{
    ASSERT_TRUE (presets.deleteRecursively());
    auto s = open();
    EXPECT_EQ (box (*s).getNumItems(), kPrograms);
}

TEST_F (PresetMenuTest, AFileWithOnlyAKeySetsTheListedDefaults)
{
    write ("Only Key.xml", "<TALWICKPreset key=\"14\"/>");
    auto s = open ({ { "key", "3" }, { "scale", "4" }, { "deg9", "1" }, { "rangeLow", "200" }, { "rangeHigh", "5000" },
                     { "taper", "50" }, { "harmonics", "1" }, { "gain", "10" }, { "q", "100" }, { "dynamics", "40" },
                     { "decay", "1" }, { "tilt", "30" }, { "inverse", "1" }, { "shift", "5" }, { "heat", "70" } });
    tweakDot (*s, 0);
    tweakDot (*s, 63);

    // The file sets only key=14, which is limited to 11. Every listed parameter goes back to its
    // default even though the session started elsewhere. scale, shift and heat keep their session
    // values, the degrees become 1 to 7, and the dot tweaks are cleared.
    s->menu ("presetBox", idOf (*s, "Only Key"));

    const std::pair<const char*, float> expected[] = {
        { "key", 11.0f }, { "scale", 4.0f }, { "rangeLow", 60.0f }, { "rangeHigh", 16000.0f }, { "taper", 0.0f },
        { "harmonics", 0.0f }, { "gain", 0.0f }, { "q", 24.0f }, { "dynamics", 0.0f }, { "decay", 10.0f },
        { "tilt", 0.0f }, { "inverse", 0.0f }, { "shift", 5.0f }, { "heat", 70.0f },
    };
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (plain (*s, id), value, 1e-3f) << id;
    for (int d = 1; d <= 12; ++d)
        EXPECT_FLOAT_EQ (plain (*s, talwick::params::degreeId (d).toRawUTF8()), d <= 7 ? 1.0f : 0.0f) << d;
    EXPECT_FALSE (dotTweaked (*s, 0));
    EXPECT_FALSE (dotTweaked (*s, 63));
    expectShowsPresets (*s);
}

TEST_F (PresetMenuTest, AttributesAreReadAndLimited)
{
    struct Case
    {
        const char* xml;
        const char* parameter;
        float expected;
    };
    // low and high map to rangeLow and rangeHigh. Out-of-range values are limited, non-numbers
    // read as 0 and non-finite values fall back to the default. degreeMask 145 = 128 + 16 + 1 sets
    // bits 0, 4 and 7, which are deg1, deg5 and deg8, so deg2 is off.
    const Case cases[] = {
        { "<talwickpreset gain=\"-6\"/>", "gain", -6.0f },                  // root tag in any case
        { "<TalwickPreset low=\"bass\"/>", "rangeLow", 20.0f },             // not a number: 0, limited to 20 Hz
        { "<TALWICKPreset low=\"inf\"/>", "rangeLow", 60.0f },              // not finite: the default
        { "<TALWICKPreset high=\"99999\"/>", "rangeHigh", 20000.0f },
        { "<TALWICKPreset q=\"0.5\"/>", "q", 3.0f },
        { "<TALWICKPreset decay=\"nan\"/>", "decay", 10.0f },
        { "<TALWICKPreset tilt=\"-250\"/>", "tilt", -100.0f },
        { "<TALWICKPreset taper=\"37.5\"/>", "taper", 37.5f },
        { "<TALWICKPreset key=\"-3\"/>", "key", 0.0f },
        { "<TALWICKPreset key=\"7th\"/>", "key", 7.0f },                  // leading digits
        { "<TALWICKPreset scale=\"42\"/>", "scale", 10.0f },
        { "<TALWICKPreset harmonics=\"  yes\"/>", "harmonics", 1.0f },
        { "<TALWICKPreset harmonics=\"on\"/>", "harmonics", 0.0f },
        { "<TALWICKPreset inverse=\"1\"/>", "inverse", 1.0f },
        { "<TALWICKPreset degreeMask=\"145\"/>", "deg8", 1.0f },
        { "<TALWICKPreset degreeMask=\"145\"/>", "deg2", 0.0f },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        write ("Case " + juce::String ((int) i) + ".xml", cases[i].xml);

    // The session starts with rangeLow and harmonics away from the values the cases expect.
    auto s = open ({ { "rangeLow", "500" }, { "harmonics", "1" } });
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        s->menu ("presetBox", idOf (*s, "Case " + juce::String ((int) i)));
        EXPECT_NEAR (plain (*s, cases[i].parameter), cases[i].expected, 1e-3f) << cases[i].xml;
        expectShowsPresets (*s);
    }
}

TEST_F (PresetMenuTest, AFileThatIsNoPresetChangesNothing)
{
    const juce::String broken[] = {
        "<TALWICKPreset key=\"3\" gain=\"12\"",               // cut short
        "<OtherPreset key=\"3\" gain=\"12\"/>",               // another root
        "",                                                   // empty
        "key=3 gain=12",                                      // not XML
        "<TALWICKPreset key=\"3\"/><TALWICKPreset key=\"4\"/>", // two roots
    };
    for (int i = 0; i < (int) std::size (broken); ++i)
        write ("Broken " + juce::String (i) + ".xml", broken[i]);
    const auto gone = write ("Gone.xml", "<TALWICKPreset key=\"3\"/>");

    auto s = open ({ { "gain", "-5" }, { "key", "6" } });
    // The item was listed when the editor opened, but its file no longer exists when it is picked.
    ASSERT_TRUE (gone.deleteFile()); // removed while the editor is open
    tweakDot (*s, 5);
    // Snapshot of every parameter. Each broken pick must leave it, and dot 5's tweak, unchanged.
    const auto before = allParameters (*s);

    for (int i = 0; i < (int) std::size (broken); ++i)
    {
        s->menu ("presetBox", idOf (*s, "Broken " + juce::String (i)));
        EXPECT_EQ (allParameters (*s), before) << broken[i];
        EXPECT_TRUE (dotTweaked (*s, 5)) << broken[i];
        expectShowsPresets (*s);
    }
    s->menu ("presetBox", idOf (*s, "Gone"));
    EXPECT_EQ (allParameters (*s), before);
    EXPECT_TRUE (dotTweaked (*s, 5));
    expectShowsPresets (*s);
}

TEST_F (PresetMenuTest, PickingTheSameItemTwiceAppliesItTwice)
{
    write ("Loud.xml", "<TALWICKPreset gain=\"12\"/>");
    auto s = open();
    auto* gain = s->getProcessor().parameters.getParameter ("gain");

    for (const juce::String item : { "Loud", "Clean Pyramid" })
    {
        const float wanted = item == "Loud" ? 12.0f : 4.0f;
        for (int round = 0; round < 2; ++round)
        {
            // Each round resets gain to -3 dB and tweaks dot 2. A second pick of the same item
            // must apply the preset again, which the box allows only because it returned to id 0.
            gain->setValueNotifyingHost (gain->convertTo0to1 (-3.0f));
            tweakDot (*s, 2);
            s->menu ("presetBox", idOf (*s, item));
            EXPECT_NEAR (plain (*s, "gain"), wanted, 1e-3f) << item << " round " << round;
            EXPECT_FALSE (dotTweaked (*s, 2)) << item;
            expectShowsPresets (*s);
        }
    }
}
} // namespace
