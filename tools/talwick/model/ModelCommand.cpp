/*
 * Implements the model subcommands. run feeds a WAV file through a neural amp model block by
 * block, info prints what a model file declares as JSON, and generate writes a model with seeded
 * weights after checking that the engine accepts it. Each subcommand splits its words with
 * parseArgs and converts option values with strict helpers that throw UsageError. runModelCommand
 * routes to the subcommands and maps uncaught exceptions to exit 2 for UsageError and exit 1
 * otherwise. Load, read and write failures are caught inside each subcommand and reported with its
 * own prefix.
 */
#include "tools/talwick/model/ModelCommand.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "nam/get_dsp.h"
#include "plugin/heat/AmpModelCheck.h"
#include "tools/talwick/common/SafeFile.h"
#include "tools/talwick/common/WavFile.h"
#include "tools/talwick/model/ModelGenerator.h"
#include "tools/talwick/model/WaveNetGenerator.h"

namespace talwick::cli
{
namespace
{
// Bad command-line words: exit status 2 and a hint to the help.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Upper bound for --block, in frames (1048576).
constexpr int kMaxBlock = 1 << 20;
// Generated models are for tests and benchmarks; beyond this many weights
// the text alone runs into gigabytes, and the engine refuses such sizes.
constexpr size_t kMaxGeneratedWeights = size_t{1} << 25;

// A model path that names a FIFO or a device would block the loader or feed
// it forever: refuse it here. Paths that cannot be looked at are left to the
// loader, which reports them in its own words.
void refuseNonRegularModel(const std::string& path)
{
    // Only a path that exists and is not a regular file is refused. If stat fails, the path is
    // left to the loader.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        requireRegularInput(path); // throws, saying what the file is
}

long parseInteger(const std::string& option, const std::string& text, long lo, long hi)
{
    size_t used = 0;
    long value = 0;
    try
    {
        // stol throws when there are no digits or the value overflows, and both cases end up as
        // used = 0. The check below then refuses a partial parse: "12x" reads 2 of its 3
        // characters and fails, as does any value outside lo..hi.
        value = std::stol(text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < lo || value > hi)
        throw UsageError(option + " needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi)
                         + ", got \"" + text + "\"");
    return value;
}

double parseNumber(const std::string& option, const std::string& text)
{
    size_t used = 0;
    double value = 0.0;
    try
    {
        value = std::stod(text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    // Infinity and NaN are refused even when the whole text parses, so "inf" fails.
    if (used == 0 || used != text.size() || !std::isfinite(value))
        throw UsageError(option + " needs a number, got \"" + text + "\"");
    return value;
}

std::vector<int> parseIntList(const std::string& option, const std::string& text)
{
    std::vector<int> values;
    size_t start = 0;
    // Every comma-separated part must be an integer from 1 to 65536, and an empty part fails. So
    // "", "1,,2" and "1,2," are refused, while "1,2,4" gives {1, 2, 4}. The <= in the loop
    // condition lets a trailing comma produce that empty last part.
    while (start <= text.size())
    {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        values.push_back(static_cast<int>(parseInteger(option, part, 1, 1 << 16)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return values;
}

// Splits "--name value" options from positional words.
struct Parsed
{
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // value empty for flags
};

Parsed parseArgs(const std::vector<std::string>& args, size_t first, const std::vector<std::string>& valued,
                 const std::vector<std::string>& flags)
{
    Parsed p;
    // Parsing starts at first, so the subcommand word is not taken as positional. Only words
    // longer than two characters that start with "--" are options, so "--" and "-x" count as
    // positional. A valued option takes the next word as it is, even one starting with "--".
    // Unknown options throw. Repeated options are all kept, and callers apply them in order, so
    // the last one wins.
    for (size_t i = first; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0)
        {
            if (std::find(flags.begin(), flags.end(), a) != flags.end())
                p.options.emplace_back(a, "");
            else if (std::find(valued.begin(), valued.end(), a) != valued.end())
            {
                if (i + 1 >= args.size())
                    throw UsageError(a + " needs a value");
                p.options.emplace_back(a, args[++i]);
            }
            else
                throw UsageError("unknown option " + a);
        }
        else
            p.positional.push_back(a);
    }
    return p;
}

std::string message(const std::exception& e)
{
    std::string text = e.what();
    // A newline is added only when missing, so messages that already end in one are not doubled.
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text;
}

int runModel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    (void)out;
    // args[0] is "run", so the positional words are MODEL, IN.wav and OUT.wav in that order.
    const Parsed p = parseArgs(args, 1, {"--block"}, {"--no-prewarm"});
    if (p.positional.size() != 3)
        throw UsageError("model run needs MODEL IN.wav OUT.wav");
    int block = 512;
    nam::DspLoadOptions options;
    for (const auto& [name, value] : p.options)
    {
        if (name == "--block")
            block = static_cast<int>(parseInteger(name, value, 1, kMaxBlock));
        else if (name == "--no-prewarm")
            options.prewarm_on_reset = false;
    }

    std::unique_ptr<nam::DSP> model;
    try
    {
        // The output target is checked before the model loads, so a bad path fails before any
        // loading work. A FileError from either check is printed as it is; any other exception is
        // reported as a failure to load the model.
        resolveOutputTarget(p.positional[2]);
        refuseNonRegularModel(p.positional[0]);
        model = nam::get_dsp(std::filesystem::path(p.positional[0]), options);
    }
    catch (const FileError& e)
    {
        err << "talwick model run: " << message(e);
        return 1;
    }
    catch (const std::exception& e)
    {
        err << "talwick model run: cannot load " << p.positional[0] << ":\n" << message(e);
        return 1;
    }

    WavData input;
    try
    {
        input = readWav(p.positional[1]);
    }
    catch (const std::exception& e)
    {
        err << "talwick model run: " << message(e);
        return 1;
    }

    const size_t frames = input.numFrames();
    std::vector<float> result(frames, 0.0f);
    try
    {
        // Reset gets the file's own sample rate and the block size, which is the most frames any
        // process call below receives.
        model->Reset(input.sampleRate, block);

        // Channel 0 of the file feeds the model's first input; any further
        // inputs get silence, and only the first output is kept.
        const int ins = model->NumInputChannels(), outs = model->NumOutputChannels();
        std::vector<std::vector<float>> inBuf(static_cast<size_t>(ins), std::vector<float>(static_cast<size_t>(block)));
        std::vector<std::vector<float>> outBuf(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(block)));
        std::vector<float*> inPtr, outPtr;
        for (auto& b : inBuf)
            inPtr.push_back(b.data());
        for (auto& b : outBuf)
            outPtr.push_back(b.data());

        // As in the plug-in, a sample that is not a number becomes silence:
        // a recurrent model would otherwise carry it to the end of the file.
        std::vector<float>& source = input.channels.front();
        for (float& x : source)
            if (!std::isfinite(x))
                x = 0.0f;
        // The last block may be short: 1000 frames at block 512 go as 512 then 488, and only n
        // samples of each buffer are copied in and out. Extra input channels are zeroed again
        // every block.
        for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block))
        {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - pos));
            std::copy(source.begin() + static_cast<long>(pos), source.begin() + static_cast<long>(pos) + n,
                      inBuf.front().begin());
            for (size_t c = 1; c < inBuf.size(); ++c)
                std::fill(inBuf[c].begin(), inBuf[c].end(), 0.0f);
            model->process(inPtr.data(), outPtr.data(), n);
            std::copy(outBuf.front().begin(), outBuf.front().begin() + n, result.begin() + static_cast<long>(pos));
        }
    }
    catch (const std::exception& e)
    {
        err << "talwick model run: processing failed: " << message(e);
        return 1;
    }

    try
    {
        // The result is written as one 32-bit float channel at the input's rate, with the same
        // number of frames as the input.
        writeWavFloat32(p.positional[2], {result}, input.sampleRate);
    }
    catch (const std::exception& e)
    {
        err << "talwick model run: " << message(e);
        return 1;
    }
    return 0;
}

int infoModel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const Parsed p = parseArgs(args, 1, {}, {});
    if (p.positional.size() != 1)
        throw UsageError("model info needs MODEL");

    // The loader fills data with the file's architecture, version and weights, which the JSON
    // reads alongside the built model.
    nam::dspData data;
    std::unique_ptr<nam::DSP> model;
    try
    {
        refuseNonRegularModel(p.positional[0]);
        model = nam::get_dsp(std::filesystem::path(p.positional[0]), data);
    }
    catch (const std::exception& e)
    {
        err << "talwick model info: cannot load " << p.positional[0] << ":\n" << message(e);
        return 1;
    }

    nlohmann::json info = {{"file", p.positional[0]},
                           {"architecture", data.architecture},
                           {"version", data.version},
                           {"expected_sample_rate", model->GetExpectedSampleRate()},
                           {"in_channels", model->NumInputChannels()},
                           {"out_channels", model->NumOutputChannels()},
                           {"prewarm_samples", model->GetPrewarmSamples()},
                           {"num_weights", data.weights.size()}};
    // Loudness and levels appear only when the model declares them; a missing key means the file
    // has none.
    if (model->HasLoudness())
        info["loudness"] = model->GetLoudness();
    if (model->HasInputLevel())
        info["input_level_dbu"] = model->GetInputLevel();
    if (model->HasOutputLevel())
        info["output_level_dbu"] = model->GetOutputLevel();
    // Whether the plug-in's Amp machine would run the file, and if not why.
    const std::string skipReason = ampModelSkipReason(*model);
    // An empty skip reason means the Amp machine accepts the model.
    info["amp_usable"] = skipReason.empty();
    if (!skipReason.empty())
        info["amp_skip_reason"] = skipReason;
    out << info.dump(2) << '\n';
    return 0;
}

int generateModel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    (void)out;
    const Parsed p = parseArgs(args, 1,
                               {"--seed", "--rate", "--layers", "--hidden", "--channels", "--dilations",
                                "--activation", "--taps", "--implementation", "--shape"},
                               {"--bias", "--no-bias", "--batchnorm", "--no-batchnorm"});
    if (p.positional.size() != 2)
        throw UsageError("model generate needs ARCH OUT.nam");
    const std::string& arch = p.positional[0];

    // These defaults apply when an option is absent. Every architecture accepts all options, and
    // those that do not apply to ARCH are ignored.
    std::uint32_t seed = 1;
    double rate = 48000.0;
    LstmShape lstm;
    ConvNetShape convnet;
    LinearShape linear;
    std::string shape = "standard";
    for (const auto& [name, value] : p.options)
    {
        if (name == "--seed")
            seed = static_cast<std::uint32_t>(parseInteger(name, value, 0, 4294967295L));
        else if (name == "--rate")
            rate = parseNumber(name, value);
        else if (name == "--layers")
            lstm.numLayers = static_cast<int>(parseInteger(name, value, 0, 64));
        else if (name == "--hidden")
            lstm.hiddenSize = static_cast<int>(parseInteger(name, value, 1, 4096));
        else if (name == "--channels")
            convnet.channels = static_cast<int>(parseInteger(name, value, 1, 4096));
        else if (name == "--dilations")
            convnet.dilations = parseIntList(name, value);
        else if (name == "--activation")
            convnet.activation = value;
        else if (name == "--taps")
            linear.receptiveField = static_cast<int>(parseInteger(name, value, 1, 1 << 24));
        else if (name == "--implementation")
            linear.implementation = value;
        else if (name == "--shape")
            shape = value;
        else if (name == "--bias" || name == "--no-bias")
            linear.bias = name == "--bias";
        else if (name == "--batchnorm" || name == "--no-batchnorm")
            convnet.batchnorm = name == "--batchnorm";
    }

    try
    {
        resolveOutputTarget(p.positional[1]);
    }
    catch (const FileError& e)
    {
        err << "talwick model generate: " << message(e);
        return 1;
    }
    // The weight cap covers LSTM, ConvNet and Linear. WaveNet and unknown names count 0 weights
    // here, and an unknown name is refused below.
    const size_t weights = arch == "LSTM"      ? lstmWeightCount(lstm)
                           : arch == "ConvNet" ? convNetWeightCount(convnet)
                           : arch == "Linear"  ? linearWeightCount(linear)
                                               : 0;
    if (weights > kMaxGeneratedWeights)
        throw UsageError("this " + arch + " would have " + std::to_string(weights) + " weights, more than the "
                         + std::to_string(kMaxGeneratedWeights) + " a generated model may have");

    nlohmann::json model;
    if (arch == "LSTM")
        model = generateLstm(lstm, seed, rate);
    else if (arch == "ConvNet")
        model = generateConvNet(convnet, seed, rate);
    else if (arch == "Linear")
        model = generateLinear(linear, seed, rate);
    else if (arch == "WaveNet")
    {
        nlohmann::json config;
        if (shape == "standard")
            config = standardWaveNetConfig();
        else if (shape == "lite")
            config = liteWaveNetConfig();
        else if (shape == "a2-3")
            config = a2WaveNetConfig(3);
        else if (shape == "a2-8")
            config = a2WaveNetConfig(8);
        else
            throw UsageError("--shape must be standard, lite, a2-3 or a2-8");
        WaveNetWeightOptions options;
        options.seed = seed;
        options.sampleRate = rate;
        model = makeWaveNetModel(config, options);
    }
    else
        throw UsageError("unknown architecture \"" + arch + "\" (LSTM, ConvNet, Linear or WaveNet)");

    // Build it once, so a shape the engine would refuse is reported here.
    try
    {
        // The built engine is discarded. A rejection exits 2, like a usage error, and nothing is
        // written.
        nam::get_dsp(model, nam::DspLoadOptions{false});
    }
    catch (const std::exception& e)
    {
        err << "talwick model generate: the engine rejects this shape:\n" << message(e);
        return 2;
    }
    try
    {
        // The file is written only after the engine has accepted the shape.
        saveModelFile(p.positional[1], model);
    }
    catch (const std::exception& e)
    {
        err << "talwick model generate: " << message(e);
        return 1;
    }
    return 0;
}
} // namespace

void printModelUsage(std::ostream& out)
{
    // Kept within 80 columns, so it reads in any terminal.
    out << "Usage:\n"
           "  talwick model run MODEL IN.wav OUT.wav [--block N] [--no-prewarm]\n"
           "      Run channel 0 of IN.wav through the model in blocks of N frames\n"
           "      (default 512) at the file's sample rate and write the result as a\n"
           "      mono 32-bit float WAV of the same rate and length. --no-prewarm\n"
           "      skips the silence run at reset.\n"
           "  talwick model info MODEL\n"
           "      Print the model's architecture, version, expected sample rate,\n"
           "      channel counts, prewarm length, loudness and levels as one JSON\n"
           "      object, and whether the Amp machine can run it (amp_usable, with\n"
           "      amp_skip_reason when it cannot).\n"
           "  talwick model generate ARCH OUT.nam [--seed N] [--rate HZ] [options]\n"
           "      Write a model with seeded pseudo-random weights (for tests and\n"
           "      benchmarks). Options by ARCH, defaults in brackets:\n"
           "      LSTM:     --layers N (1) --hidden N (8)\n"
           "      ConvNet:  --channels N (4) --dilations 1,2,4,8 --[no-]batchnorm\n"
           "                --activation NAME (Tanh)\n"
           "      Linear:   --taps N (64) --[no-]bias\n"
           "                --implementation auto|direct|fft\n"
           "      WaveNet:  --shape standard|lite|a2-3|a2-8\n"
           "  talwick model --help\n"
           "Exit status: 0 on success, 1 when a file cannot be loaded, read or\n"
           "written, 2 for a usage error. Messages go to stderr.\n";
}

int runModelCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // With no subcommand the usage goes to stderr with exit 2. Help as the subcommand, or anywhere
    // after it, prints the usage on stdout with exit 0 before any other word is checked.
    if (args.empty())
    {
        printModelUsage(err);
        return 2;
    }
    const std::string& sub = args.front();
    if (sub == "--help" || sub == "-h" || sub == "help")
    {
        printModelUsage(out);
        return 0;
    }
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
        {
            printModelUsage(out);
            return 0;
        }
    // The catch order matters because UsageError and bad_alloc both derive from std::exception.
    // UsageError must come first to get exit 2 and the help hint, and bad_alloc gets its own
    // message with exit 1.
    try
    {
        if (sub == "run")
            return runModel(args, out, err);
        if (sub == "info")
            return infoModel(args, out, err);
        if (sub == "generate")
            return generateModel(args, out, err);
        throw UsageError("unknown model command \"" + sub + "\"");
    }
    catch (const UsageError& e)
    {
        err << "talwick model: " << e.what() << " (try talwick model --help)\n";
        return 2;
    }
    catch (const std::bad_alloc&)
    {
        err << "talwick model: not enough memory\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        err << "talwick model: " << message(e);
        return 1;
    }
}
} // namespace talwick::cli
