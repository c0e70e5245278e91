/*
 * Loads models from JSON. A registry maps architecture names to parser functions that turn a
 * config object into a ModelConfig, and a list of version checkers decides whether a file version
 * is accepted. A file path is checked, read and parsed. The JSON then has its nesting checked and
 * is copied into dspData. build opens a ModelLoadScope, verifies the version again, parses the
 * config through the registry, and creates the model with loudness and levels taken from the
 * metadata. An optional prewarm flag is applied through a scoped thread default during the build,
 * then set on the returned model.
 */
#include "nam/get_dsp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "nam/json_nesting.h"
#include "nam/memory_budget.h"

namespace nam
{
// ---------------------------------------------------------------------------
// Parser registry

ConfigParserRegistry& ConfigParserRegistry::instance()
{
    // Created on first use, so registrations from any translation unit's
    // static initialisers find it constructed.
    static ConfigParserRegistry registry;
    return registry;
}

// A second registration under the same name throws instead of replacing the first parser.
void ConfigParserRegistry::registerParser(const std::string& name, ConfigParserFunction parser)
{
    if (parsers.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    parsers.emplace(name, std::move(parser));
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const json& config,
                                                         double expected_sample_rate) const
{
    const auto it = parsers.find(name);
    if (it == parsers.end())
        throw std::runtime_error("No config parser registered for architecture: " + name);
    return it->second(config, expected_sample_rate);
}

std::vector<std::string> ConfigParserRegistry::names() const
{
    // Sorted explicitly so callers get names in alphabetical order whatever order the map keeps
    // them in.
    std::vector<std::string> result;
    for (const auto& entry : parsers)
        result.push_back(entry.first);
    std::sort(result.begin(), result.end());
    return result;
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParserFunction parser)
{
    ConfigParserRegistry::instance().registerParser(name, std::move(parser));
}

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const json& config,
                                                     double expected_sample_rate)
{
    return ConfigParserRegistry::instance().parse(architecture, config, expected_sample_rate);
}

// ---------------------------------------------------------------------------
// Versions

Version ParseVersion(const std::string& version)
{
    // Splits at the first two dots, and the rest goes to patch. "1.2" leaves patch empty, which
    // stoi rejects with invalid_argument. stoi stops at the first non-digit, so "1.2.3x" parses as
    // 1, 2, 3 here.
    std::istringstream stream(version);
    std::string parts[3];
    std::getline(stream, parts[0], '.');
    std::getline(stream, parts[1], '.');
    std::getline(stream, parts[2]);

    Version result;
    int* fields[3] = {&result.major, &result.minor, &result.patch};
    for (int i = 0; i < 3; ++i)
    {
        try
        {
            *fields[i] = std::stoi(parts[i]);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range("Version string out of range: " + version);
        }
        catch (const std::invalid_argument&)
        {
            throw std::invalid_argument("Invalid version string: " + version);
        }
        // stoi accepts a sign, so "-1.0.0" would otherwise parse.
        if (*fields[i] < 0)
            throw std::invalid_argument("Negative version component: " + version);
    }
    return result;
}

namespace
{
// Lexicographic order: major decides, then minor, then patch.
bool lessThan(const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

// Starts with the core checker, so at least one checker is always consulted; the mutex guards
// additions and lookups of the list.
struct CheckerList
{
    std::mutex mutex;
    std::vector<std::shared_ptr<const IVersionSupportChecker>> checkers{std::make_shared<CoreVersionSupportChecker>()};
};

CheckerList& checkerList()
{
    static CheckerList list;
    return list;
}
} // namespace

VersionSupport CoreVersionSupportChecker::support(const std::string& version) const
{
    // Exactly three digit groups. This excludes the suffixes and signs that ParseVersion alone
    // would accept.
    static const std::regex pattern(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
    if (!std::regex_match(version, pattern))
        return VersionSupport::Unsupported;

    Version v;
    try
    {
        v = ParseVersion(version);
    }
    catch (const std::exception&)
    {
        // Three numbers too large for 32 bits are simply not a version we know.
        return VersionSupport::Unsupported;
    }
    const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);
    const Version earliest = ParseVersion(EARLIEST_SUPPORTED_NAM_FILE_VERSION);

    if (lessThan(v, earliest))
        return VersionSupport::Unsupported;
    // For example, if the latest were 0.5.2, then 0.6.0 is unsupported, 0.5.3 is partial and 0.5.1
    // is full.
    if (v.major > latest.major || v.minor > latest.minor)
        return VersionSupport::Unsupported;
    if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
        return VersionSupport::Partial;
    return VersionSupport::Full;
}

VersionSupport is_version_supported(const std::string& version)
{
    auto& list = checkerList();
    std::lock_guard<std::mutex> lock(list.mutex);
    VersionSupport best = VersionSupport::Unsupported;
    // Each checker is called while the lock is held. The greatest value by the enum's ordering is
    // kept across all of them.
    for (const auto& checker : list.checkers)
        best = std::max(best, checker->support(version));
    return best;
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
    if (checker == nullptr)
        throw std::invalid_argument("version support checker cannot be null");
    auto& list = checkerList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.checkers.push_back(std::move(checker));
}

void verify_config_version(const std::string& version)
{
    // Partial support logs to stderr and continues. Unsupported, and any value not listed, leaves
    // the switch and throws.
    switch (is_version_supported(version))
    {
    case VersionSupport::Full:
        return;
    case VersionSupport::Partial:
        std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                  << std::endl;
        return;
    case VersionSupport::Unsupported:
        break;
    }
    throw std::runtime_error("Model config is an unsupported version " + version + ".");
}

// ---------------------------------------------------------------------------
// Reading a model object

namespace
{
// The keys that must be present; a file without them is not a model.
const json& requireKey(const json& j, const char* key)
{
    if (!j.is_object())
        throw std::runtime_error("Model file must hold a JSON object");
    const auto it = j.find(key);
    if (it == j.end())
        throw std::runtime_error(std::string("Model file is missing the required key \"") + key + "\"");
    return *it;
}
} // namespace

std::vector<float> GetWeights(const json& j)
{
    // get<std::vector<float>> throws from the JSON library when weights is not an array of
    // numbers.
    const auto it = j.is_object() ? j.find("weights") : j.end();
    if (!j.is_object() || it == j.end())
        throw std::runtime_error("Corrupted model file is missing weights.");
    return it->get<std::vector<float>>();
}

double get_sample_rate_from_nam_file(const json& j)
{
    if (j.is_object())
    {
        const auto it = j.find("sample_rate");
        if (it != j.end())
            return it->get<double>();
    }
    // Returned when the root is not an object or the key is absent.
    return -1.0;
}

void populate_dsp_data(const json& j, dspData& out)
{
    // The version is checked before the config and weights are copied, so an unsupported file
    // fails early.
    const std::string version = requireKey(j, "version").get<std::string>();
    verify_config_version(version);
    json config = requireKey(j, "config");
    std::vector<float> weights = GetWeights(j);

    out.version = version;
    out.architecture = requireKey(j, "architecture").get<std::string>();
    out.config = std::move(config);
    const auto metadata = j.find("metadata");
    // A file without metadata yields a null value, which build treats as "no metadata".
    out.metadata = metadata == j.end() ? json() : *metadata;
    out.weights = std::move(weights);
    out.expected_sample_rate = get_sample_rate_from_nam_file(j);
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
    std::unique_ptr<DSP> model = config->create(std::move(weights), metadata.expected_sample_rate);
    // Only values present in the metadata are set; otherwise the model's Has* getters stay false.
    if (metadata.loudness)
        model->SetLoudness(*metadata.loudness);
    if (metadata.input_level)
        model->SetInputLevel(*metadata.input_level);
    if (metadata.output_level)
        model->SetOutputLevel(*metadata.output_level);
    return model;
}

namespace
{
std::optional<double> metadataNumber(const json& metadata, const char* key)
{
    if (!metadata.is_object())
        return std::nullopt;
    const auto it = metadata.find(key);
    // Absent and null both mean "not given". Any other non-number makes get<double> throw.
    if (it == metadata.end() || it->is_null())
        return std::nullopt;
    return it->get<double>();
}

std::unique_ptr<DSP> build(dspData& data)
{
    // Every model built from here on, nested ones included, charges this
    // load's memory budget; too deep a nesting of models throws here.
    ModelLoadScope scope;
    // Checked again because a caller may pass dspData that did not come through populate_dsp_data.
    verify_config_version(data.version);

    ModelMetadata metadata;
    metadata.version = data.version;
    metadata.expected_sample_rate = data.expected_sample_rate;
    if (!data.metadata.is_null())
    {
        metadata.loudness = metadataNumber(data.metadata, "loudness");
        metadata.input_level = metadataNumber(data.metadata, "input_level_dbu");
        metadata.output_level = metadataNumber(data.metadata, "output_level_dbu");
    }

    std::unique_ptr<ModelConfig> config
        = ConfigParserRegistry::instance().parse(data.architecture, data.config, data.expected_sample_rate);
    // The weights are moved out and data is cleared, so data no longer holds weights after a
    // build.
    std::vector<float> weights = std::move(data.weights);
    data.weights.clear();
    return create_dsp(std::move(config), std::move(weights), metadata);
}
} // namespace

std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options)
{
    // Without an option, the thread's current default, and so any enclosing load's choice, applies
    // unchanged.
    if (!options.prewarm_on_reset.has_value())
        return build(data);

    // Every model constructed while the scope is open (sub-models of containers
    // and condition models included) starts with the requested flag; the
    // thread's default comes back however the load ends.
    ScopedPrewarmOnResetDefault scope(*options.prewarm_on_reset);
    std::unique_ptr<DSP> model = build(data);
    // The top-level model also gets the flag directly, so it carries the requested flag after
    // loading.
    if (model != nullptr)
        model->SetPrewarmOnReset(*options.prewarm_on_reset);
    return model;
}

namespace
{
// A value handed in by a caller may have been parsed without the limit; the
// loader copies it recursively, so it is checked once, at the outermost load.
void checkNesting(const json& model)
{
    // Depth 0 means no load is in progress, so only the outermost call pays for the check.
    if (ModelLoadScope::depth() == 0)
        check_json_nesting(model);
}
} // namespace

std::unique_ptr<DSP> get_dsp(const json& model, dspData& out, DspLoadOptions options)
{
    checkNesting(model);
    populate_dsp_data(model, out);
    // build empties the weights of the data it is given, so a copy is built from and the caller's
    // out keeps its weights.
    dspData copy = out;
    return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(const json& model, DspLoadOptions options)
{
    checkNesting(model);
    dspData data;
    populate_dsp_data(model, data);
    return get_dsp(data, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& model_file, dspData& out, DspLoadOptions options)
{
    std::error_code ec;
    // The error_code overload reports problems through ec instead of throwing.
    const auto status = std::filesystem::status(model_file, ec);
    // Only a path that is really not there is reported as missing; a loop of
    // links, a folder on the way that cannot be searched and the like get the
    // system's own reason.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw std::runtime_error("Cannot read model file " + model_file.string() + ": " + ec.message());
    // At this point ec can only mean the path or a parent of it does not exist.
    if (ec || !std::filesystem::exists(status))
        throw std::runtime_error("Config file doesn't exist!\n");
    // A folder, a pipe or a device is no model file, and reading a pipe could
    // wait forever.
    if (!std::filesystem::is_regular_file(status))
        throw std::runtime_error("Cannot read model file " + model_file.string() + ": not a regular file");

    // Binary mode keeps the bytes unchanged for the parser.
    std::ifstream stream(model_file, std::ios::binary);
    if (!stream)
        throw std::runtime_error("Cannot read model file " + model_file.string() + ": " + std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // bad() signals a read error. Reaching the end of the file sets only eof and fail, which are
    // expected here.
    if (stream.bad())
        throw std::runtime_error("Cannot read model file " + model_file.string() + ": " + std::strerror(errno));
    // One JSON value; anything after it in the file is ignored.
    const json j = parse_model_json(text.data(), text.data() + text.size());
    return get_dsp(j, out, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& model_file, DspLoadOptions options)
{
    dspData data;
    return get_dsp(model_file, data, options);
}

std::unique_ptr<DSP> get_dsp(const std::string& model_file, DspLoadOptions options)
{
    // The string and C-string overloads only convert to a path and share the path loader.
    return get_dsp(std::filesystem::path(model_file), options);
}

std::unique_ptr<DSP> get_dsp(const char* model_file, DspLoadOptions options)
{
    return get_dsp(std::filesystem::path(model_file), options);
}
} // namespace nam
