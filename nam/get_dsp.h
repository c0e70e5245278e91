#pragma once

// The model-file loader: format version checks, the registry of architecture
// parsers, and get_dsp in its path, JSON and record forms.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace nam
{
using json = nlohmann::json;

inline const std::string LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";
inline const std::string EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";

// The parsed contents of one model file.
struct dspData
{
    std::string version;
    std::string architecture;
    json config;
    json metadata; // null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};

// What the loader applies to a new model besides its weights.
struct ModelMetadata
{
    std::string version;
    double expected_sample_rate = -1.0;
    std::optional<double> loudness;
    std::optional<double> input_level;
    std::optional<double> output_level;
};

struct DspLoadOptions
{
    // Empty: models start with the calling thread's current default.
    std::optional<bool> prewarm_on_reset;
};

// An architecture's parsed "config"; creates the model from the weights.
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    // Takes ownership of the weights. Throws when their count does not fit.
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) = 0;
};

using ConfigParserFunction = std::function<std::unique_ptr<ModelConfig>(const json& config, double expected_sample_rate)>;

// Architecture name -> parser. Filled during static initialisation (one
// ConfigParserHelper per architecture) and only read afterwards, so it needs
// no lock.
class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();
    // Throws std::runtime_error when the name is already registered.
    void registerParser(const std::string& name, ConfigParserFunction parser);
    // Throws std::runtime_error for an unregistered name.
    std::unique_ptr<ModelConfig> parse(const std::string& name, const json& config, double expected_sample_rate) const;
    bool has(const std::string& name) const { return parsers.count(name) != 0; }
    std::vector<std::string> names() const;

private:
    std::unordered_map<std::string, ConfigParserFunction> parsers;
};

// Define one at namespace scope in each architecture's source file:
//   static nam::ConfigParserHelper _register_x("X", nam::x::create_config);
struct ConfigParserHelper
{
    ConfigParserHelper(const std::string& name, ConfigParserFunction parser);
};

enum class VersionSupport
{
    Unsupported = 0,
    Partial = 1,
    Full = 2,
};

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual VersionSupport support(const std::string& version) const = 0;
};

// 0.5.0 up to 0.7.0 in full; later 0.7 patches in part; anything else not.
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    VersionSupport support(const std::string& version) const override;
};

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Three dot-separated base-10 numbers. Throws std::invalid_argument ("Invalid
// version string: " / "Negative version component: ") or std::out_of_range
// ("Version string out of range: ").
Version ParseVersion(const std::string& version);
// The best support any registered checker gives.
VersionSupport is_version_supported(const std::string& version);
// Throws std::invalid_argument for a null checker.
void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker);
// Silent for full support, one warning line on stderr for partial support,
// std::runtime_error for an unsupported version.
void verify_config_version(const std::string& version);

std::vector<float> GetWeights(const json& j);
double get_sample_rate_from_nam_file(const json& j);
void populate_dsp_data(const json& j, dspData& out);

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const json& config,
                                                     double expected_sample_rate);
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);

// All forms return a model that is not reset yet: call Reset(rate, block)
// before process().
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& model_file, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& model_file, dspData& out, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const json& model, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const json& model, dspData& out, DspLoadOptions options = {});
// A file name given as text is a path (not JSON text).
std::unique_ptr<DSP> get_dsp(const std::string& model_file, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const char* model_file, DspLoadOptions options = {});
// Moves the record's weights into the model.
std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options = {});
} // namespace nam
