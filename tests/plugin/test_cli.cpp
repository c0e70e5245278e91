#include "tools/talwick/PluginCommands.h"
#include "tools/talwick/model/WaveNetGenerator.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace
{
struct Result
{
    int code;
    nlohmann::json json;
    std::string err;
};

Result call (int (*command) (const std::vector<std::string>&, std::ostream&, std::ostream&), std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int code = command (args, out, err);
    Result r { code, {}, err.str() };
    if (code == 0 && out.str().find ('{') != std::string::npos)
        r.json = nlohmann::json::parse (out.str());
    return r;
}

Result info (std::vector<std::string> args) { return call (talwick::cli::runInfoCommand, std::move (args)); }
Result render (std::vector<std::string> args) { return call (talwick::cli::runRenderCommand, std::move (args)); }

void writeWav (const std::filesystem::path& path, int channels, int frames, double rate)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.3f * std::sin (0.05f * (float) i + (float) c));
    juce::File file (path.string());
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 24, {}, 0));
    stream.release();
    w->writeFromAudioSampleBuffer (b, 0, frames);
}

std::unique_ptr<juce::AudioFormatReader> openWav (const std::filesystem::path& path)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (juce::File (path.string())), true));
}
} // namespace

TEST (Cli, InfoReportsParametersDotsAndProgram)
{
    auto r = info ({});
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (r.json["params"].size(), 47u);
    EXPECT_EQ (r.json["latency"], 0);
    EXPECT_EQ (r.json["tail"], 12.0);
    EXPECT_EQ (r.json["programName"], "Default");
    EXPECT_EQ (r.json["dots"].size(), 57u); // C major over 60 Hz ... 16 kHz
    EXPECT_FALSE (r.json["amp"]["ready"].get<bool>());

    r = info ({ "--program", "6", "--set", "key=2", "--set", "heatMode=2", "--rate", "44100" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (r.json["programName"], "Screaming Fifths");
    EXPECT_EQ (r.json["params"]["key"], 2.0);
    EXPECT_EQ (r.json["params"]["gain"], 22.0);
    EXPECT_EQ (r.json["latency"], 21 + 132);
    for (const auto& d : r.json["dots"])
        EXPECT_EQ (d["gain"], 22.0);
}

TEST (Cli, BadArgumentsFailWithAMessage)
{
    const std::vector<std::vector<std::string>> cases = {
        { "--set", "nosuch=1" }, { "--set", "key=12" }, { "--set", "inverse=2" }, { "--set", "gain" },
        { "--set", "gain=abc" }, { "--rate", "0" }, { "--block", "-4" }, { "--state", "/no/such/file" },
        { "--bogus" }, { "extra.wav" },
    };
    for (const auto& args : cases)
    {
        const auto r = info (args);
        EXPECT_NE (r.code, 0) << args[0];
        EXPECT_FALSE (r.err.empty()) << args[0];
    }
    talwick::test::TempDir dir ("cli-bad");
    std::ofstream (dir / "not.wav") << "RIFF nonsense";
    EXPECT_NE (render ({ (dir / "not.wav").string(), (dir / "out.wav").string() }).code, 0);
    EXPECT_NE (render ({ (dir / "missing.wav").string(), (dir / "out.wav").string() }).code, 0);
    EXPECT_NE (info ({ "--state", (dir / "not.wav").string() }).code, 0);
}

TEST (Cli, RenderKeepsShapeAndStateRoundTrips)
{
    talwick::test::TempDir dir ("cli-render");
    for (int channels : { 1, 2 })
    {
        const auto in = dir / ("in" + std::to_string (channels) + ".wav");
        const auto out = dir / ("out" + std::to_string (channels) + ".wav");
        const auto state = dir / "state.bin";
        writeWav (in, channels, 5000, 44100);
        auto r = render ({ in.string(), out.string(), "--block", "333", "--program", "7", "--set", "heatMode=3",
                           "--save-state", state.string() });
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_EQ (r.json["render"]["frames"], 5000);
        auto reader = openWav (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, channels);
        EXPECT_EQ (reader->lengthInSamples, 5000);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);

        auto restored = info ({ "--state", state.string() });
        ASSERT_EQ (restored.code, 0) << restored.err;
        EXPECT_EQ (restored.json["params"], r.json["params"]);
        EXPECT_EQ (restored.json["programName"], "Bell Cathedral");
    }
}

TEST (Cli, MidiFileDrivesChordFollow)
{
    talwick::test::TempDir dir ("cli-midi");
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0.0);  // E
    track.addEvent (juce::MidiMessage::noteOn (2, 67, 0.8f), 0.0);  // G, another channel
    track.addEvent (juce::MidiMessage::noteOn (1, 72, 0.8f), 0.01); // C
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    track.updateMatchedPairs();
    for (int i = 0; i < track.getNumEvents(); ++i)
        track.getEventPointer (i)->message.setTimeStamp (track.getEventTime (i) * 1920.0); // 120 bpm
    midi.addTrack (track);
    {
        juce::FileOutputStream stream (juce::File ((dir / "chord.mid").string()));
        ASSERT_TRUE (midi.writeTo (stream));
    }
    writeWav (dir / "in.wav", 2, 9600, 48000);
    auto held = render ({ (dir / "in.wav").string(), (dir / "out.wav").string(), "--midi", (dir / "chord.mid").string(),
                          "--set", "chordFollow=1", "--set", "scale=9" });
    ASSERT_EQ (held.code, 0) << held.err;
    auto keyOnly = render ({ (dir / "in.wav").string(), (dir / "out2.wav").string(), "--set", "chordFollow=1", "--set", "scale=9" });
    ASSERT_EQ (keyOnly.code, 0);
    // Chromatic on its own puts a dot on every semitone; the chord only on E, G and C.
    EXPECT_EQ (keyOnly.json["dots"].size(), 64u);
    EXPECT_LT (held.json["dots"].size(), 30u);
    for (const auto& d : held.json["dots"])
    {
        const double semis = 12.0 * std::log2 (d["freq"].get<double>() / 440.0) + 69.0;
        const int pc = ((int) std::lround (semis) % 12 + 12) % 12;
        EXPECT_TRUE (pc == 4 || pc == 7 || pc == 0) << d["freq"];
    }
}

TEST (Cli, ModelsFolderFeedsTheAmp)
{
    talwick::test::TempDir dir ("cli-models");
    std::filesystem::create_directories (dir / "models");
    talwick::cli::writeModelFile ((dir / "models" / "a.nam").string(),
                                  talwick::cli::makeWaveNetModel (talwick::cli::liteWaveNetConfig(), { 3 }));
    std::ofstream (dir / "models" / "b.nam") << "{ broken";
    auto r = info ({ "--models", (dir / "models").string(), "--set", "heatMode=1" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (r.json["amp"]["ready"].get<bool>());
    EXPECT_FALSE (r.json["amp"]["resampling"].get<bool>());
    ASSERT_EQ (r.json["amp"]["models"].size(), 1u);
    EXPECT_EQ (r.json["amp"]["models"][0]["file"], "a.nam");
    EXPECT_EQ (r.json["amp"]["models"][0]["sampleRate"], 48000.0);
    EXPECT_EQ (r.json["latency"], 0);
}
