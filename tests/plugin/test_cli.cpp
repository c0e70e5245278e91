/*
 * Runs the talwick command line's info and render commands in process, capturing both output
 * streams and parsing standard output as JSON on success. Helpers write 24-bit test WAVs, reopen
 * the outputs and handle raw bytes. The tests check parameter reporting, program and state round
 * trips, chord follow driven by MIDI, and the amp model folder. They also check the refusal of bad
 * arguments, broken WAVs, non-regular files and a write beyond a file size limit.
 */
#include "tools/talwick/PluginCommands.h"
#include "tools/talwick/common/WavFile.h"
#include "tools/talwick/model/WaveNetGenerator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace
{
// Exit code, parsed standard output and the text written to standard error.
struct Result
{
    int code;
    nlohmann::json json;
    std::string err;
};

// Standard output is parsed only when the command returned 0 and printed a '{'. A parse error
// there throws from nlohmann::json::parse and fails the test.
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

// Writes a 24-bit WAV of a sine at amplitude 0.3, shifting each channel's phase by its index so
// the channels differ.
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
    // The writer owns the stream once it is created, so the local pointer lets go to avoid
    // deleting the stream twice.
    stream.release();
    w->writeFromAudioSampleBuffer (b, 0, frames);
}

std::unique_ptr<juce::AudioFormatReader> openWav (const std::filesystem::path& path)
{
    juce::WavAudioFormat wav;
    // The reader is handed the stream to own. A file that is not a WAV yields a null reader.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (new juce::FileInputStream (juce::File (path.string())), true));
}
} // namespace

TEST (Cli, InfoReportsParametersDotsAndProgram)
{
    auto r = info ({});
    ASSERT_EQ (r.code, 0) << r.err;
    // The defaults: 47 parameters, no latency, a 12-second tail and no amp model ready.
    EXPECT_EQ (r.json["params"].size(), 47u);
    EXPECT_EQ (r.json["latency"], 0);
    EXPECT_EQ (r.json["tail"], 12.0);
    EXPECT_EQ (r.json["programName"], "Default");
    EXPECT_EQ (r.json["dots"].size(), 57u); // C major over 60 Hz ... 16 kHz
    EXPECT_FALSE (r.json["amp"]["ready"].get<bool>());

    // Program 6 with key and HEAT mode set at 44100 Hz. The program's gain of 22 must show both in
    // params and in every dot.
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
    // Each bad argument must give a nonzero code and a message on the error stream; args[0] names
    // the case if it fails.
    for (const auto& args : cases)
    {
        const auto r = info (args);
        EXPECT_NE (r.code, 0) << args[0];
        EXPECT_FALSE (r.err.empty()) << args[0];
    }
    talwick::test::TempDir dir ("cli-bad");
    std::ofstream (dir / "not.wav") << "RIFF nonsense";
    // A RIFF header followed by junk, a missing file, and the same junk given as state must all
    // fail.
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
        // 5000 frames in blocks of 333 make fifteen full blocks and a last block of 5. The state
        // saved here is read back by info below.
        auto r = render ({ in.string(), out.string(), "--block", "333", "--program", "7", "--set", "heatMode=3",
                           "--save-state", state.string() });
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_EQ (r.json["render"]["frames"], 5000);
        auto reader = openWav (out);
        ASSERT_NE (reader, nullptr);
        // Channel count, length and rate are kept, but the samples come back as 32-bit float
        // whatever the input depth.
        EXPECT_EQ ((int) reader->numChannels, channels);
        EXPECT_EQ (reader->lengthInSamples, 5000);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_TRUE (reader->usesFloatingPointData);

        auto restored = info ({ "--state", state.string() });
        ASSERT_EQ (restored.code, 0) << restored.err;
        // Restoring the saved state reproduces every parameter and the name of program 7.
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
        // Turns each dot's frequency into a MIDI note number, with 440 Hz as 69, and takes its
        // pitch class. The double modulo keeps the result in 0 to 11. For example, 329.63 Hz gives
        // 64, which is pitch class 4, E.
        const double semis = 12.0 * std::log2 (d["freq"].get<double>() / 440.0) + 69.0;
        const int pc = ((int) std::lround (semis) % 12 + 12) % 12;
        EXPECT_TRUE (pc == 4 || pc == 7 || pc == 0) << d["freq"];
    }
}

TEST (Cli, ModelsFolderFeedsTheAmp)
{
    talwick::test::TempDir dir ("cli-models");
    std::filesystem::create_directories (dir / "models");
    // One valid WaveNet model file and one file of broken JSON; only a.nam may be listed.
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

namespace
{
std::string fileBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeBytes (const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream (file, std::ios::binary) << bytes;
}

size_t entries (const std::filesystem::path& dir)
{
    return (size_t) std::distance (std::filesystem::directory_iterator (dir), std::filesystem::directory_iterator());
}
} // namespace

TEST (Cli, RenderRefusesBrokenWavsSayingWhy)
{
    talwick::test::TempDir dir ("cli-broken-wav");
    writeWav (dir / "good.wav", 1, 1000, 48000);
    const auto good = fileBytes (dir / "good.wav");
    // The data chunk's four-byte little-endian size follows its tag, and claiming() overwrites it.
    // For example, 0x7fffffff is written as ff ff ff 7f.
    const auto dataAt = good.find ("data");
    ASSERT_NE (dataAt, std::string::npos);
    auto claiming = [&] (std::uint32_t bytes) {
        auto copy = good;
        for (int i = 0; i < 4; ++i)
            copy[dataAt + 4 + (size_t) i] = (char) ((bytes >> (8 * i)) & 0xff);
        return copy;
    };
    // Three channels of ten silent samples, to test the channel limit.
    std::vector<std::vector<float>> three (3, std::vector<float> (10, 0.0f));
    talwick::cli::writeWavFloat32 (dir / "three.wav", three, 48000.0);
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // 1000 mono 24-bit frames make 3000 data bytes, so dropping the last 1500 loses half the
    // samples.
    const Case cases[] = {
        { "half the data missing", good.substr (0, good.size() - 1500), "file is truncated" },
        { "claims 2 GB", claiming (0x7fffffffu), "file is truncated (data chunk declares 2147483647 bytes" },
        { "no data chunk", good.substr (0, dataAt), "no data chunk" },
        { "three channels", fileBytes (dir / "three.wav"), "must be mono or stereo" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (dir / "in.wav", c.bytes);
        const auto r = render ({ (dir / "in.wav").string(), (dir / "out.wav").string() });
        EXPECT_NE (r.code, 0);
        EXPECT_NE (r.err.find (c.reason), std::string::npos) << r.err;
        // A refused render must not leave an output file behind.
        EXPECT_FALSE (std::filesystem::exists (dir / "out.wav"));
    }
}

TEST (Cli, OutputsAndInputsMustBeRegularFiles)
{
    talwick::test::TempDir dir ("cli-targets");
    writeWav (dir / "in.wav", 1, 1000, 48000);
    const auto in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    std::filesystem::create_directory (dir / "folder");
    ASSERT_EQ (mkfifo ((dir / "fifo").c_str(), 0600), 0);
    const auto folder = (dir / "folder").string(), fifo = (dir / "fifo").string();
    struct Case
    {
        std::vector<std::string> args;
        const char* reason;
    };
    // Bad targets in every position: the output, the state to save, the MIDI and state inputs, and
    // the input itself.
    const Case cases[] = {
        { { in, folder }, "is a folder, not a regular file" },
        { { in, fifo }, "is a FIFO, not a regular file" },
        { { in, "/dev/null" }, "is a device, not a regular file" },
        { { in, out, "--save-state", folder }, "is a folder, not a regular file" },
        { { in, out, "--midi", fifo }, "is a FIFO, not a regular file" },
        { { in, out, "--state", fifo }, "is a FIFO, not a regular file" },
        { { fifo, out }, "is a FIFO, not a regular file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : std::string()));
        const auto r = render (c.args);
        EXPECT_NE (r.code, 0);
        EXPECT_NE (r.err.find (c.reason), std::string::npos) << r.err;
    }
    // The refused targets are left as they were, out.wav was never created, and the folder holds
    // only in.wav, folder and fifo.
    EXPECT_TRUE (std::filesystem::is_directory (folder));
    EXPECT_TRUE (std::filesystem::is_fifo (fifo));
    EXPECT_TRUE (std::filesystem::is_character_file ("/dev/null"));
    EXPECT_FALSE (std::filesystem::exists (out));
    EXPECT_EQ (entries (dir.path()), 3u);
}

TEST (Cli, RenderOverAFileUnderAFileSizeLimitLeavesTheOldFile)
{
    talwick::test::TempDir dir ("cli-fsize");
    writeWav (dir / "song.wav", 2, 20000, 48000); // 24-bit: 120 KB; the 32-bit result needs 160 KB
    const auto before = fileBytes (dir / "song.wav");
    const auto song = (dir / "song.wav").string();
    // Renders the file over itself under a size limit smaller than the 32-bit result. The lambda
    // returns 7 when the command failed saying the file was not changed, and 8 otherwise.
    const int code = talwick::test::runWithFileSizeLimit (140000, [&] {
        std::ostringstream out, err;
        const int rc = talwick::cli::runRenderCommand ({ song, song }, out, err);
        return rc != 0 && err.str().find ("the file was not changed") != std::string::npos ? 7 : 8;
    });
    EXPECT_EQ (code, 7);
    // The original bytes and a single folder entry show that no partial write or temporary file
    // stayed.
    EXPECT_EQ (fileBytes (dir / "song.wav"), before);
    EXPECT_EQ (entries (dir.path()), 1u);

    // Without the limit the same render replaces the file.
    ASSERT_EQ (render ({ song, song }).code, 0);
    auto reader = openWav (dir / "song.wav");
    ASSERT_NE (reader, nullptr);
    // The file now holds the 32-bit result at the same length.
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_EQ (reader->lengthInSamples, 20000);
}

TEST (Cli, ProgramMustBeAWholeNumberInRange)
{
    // Values beyond int, with an exponent, above 14, negative, fractional, empty, hex or with a
    // plus sign must all be refused with the same message.
    for (const char* bad : { "2147483648", "1e10", "15", "-1", "2.5", "", "0x3", "+2" })
    {
        const auto r = info ({ "--program", bad });
        EXPECT_NE (r.code, 0) << bad;
        EXPECT_NE (r.err.find ("--program must be a whole number from 0 to 14"), std::string::npos) << r.err;
    }
    const auto r = info ({ "--program", "14" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (r.json["programName"], "Triad Shout");
}

TEST (Cli, InfoSaysWhereRenderOptionsBelong)
{
    for (const char* option : { "--midi", "--save-state" })
    {
        // info refuses render-only options and names the command they belong to.
        const auto r = info ({ option, "x" });
        EXPECT_NE (r.code, 0);
        EXPECT_NE (r.err.find (std::string (option) + " is an option of render"), std::string::npos) << r.err;
    }
}

TEST (Cli, ThousandsOfMidiEventsInOneBlockArriveInOrder)
{
    // 10,000 presses of C# in the first block, each released, then E and G
    // held: only E and G may count as held at the end.
    talwick::test::TempDir dir ("cli-midi-many");
    juce::MidiMessageSequence track;
    // Presses and releases of note 61 cycle through all 16 channels. MidiFile takes these
    // timestamps as ticks, so E and G arrive one tick after the 20,000 events at tick 0.
    for (int i = 0; i < 10000; ++i)
    {
        track.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 61, 0.5f), 0.0);
        track.addEvent (juce::MidiMessage::noteOff (1 + i % 16, 61), 0.0);
    }
    track.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 1.0);
    track.addEvent (juce::MidiMessage::noteOn (1, 67, 0.8f), 1.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    {
        juce::FileOutputStream stream (juce::File ((dir / "many.mid").string()));
        ASSERT_TRUE (midi.writeTo (stream));
    }
    writeWav (dir / "in.wav", 1, 9600, 48000);
    const auto r = render ({ (dir / "in.wav").string(), (dir / "out.wav").string(), "--midi", (dir / "many.mid").string(),
                             "--set", "chordFollow=1", "--set", "scale=9" });
    ASSERT_EQ (r.code, 0) << r.err;
    ASSERT_FALSE (r.json["dots"].empty());
    for (const auto& d : r.json["dots"])
    {
        const double semis = 12.0 * std::log2 (d["freq"].get<double>() / 440.0) + 69.0;
        // The same pitch-class check as above, now allowing only E or G.
        const int pc = ((int) std::lround (semis) % 12 + 12) % 12;
        EXPECT_TRUE (pc == 4 || pc == 7) << d["freq"];
    }
}
