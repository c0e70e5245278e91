#pragma once

// The "LSTM" architecture: a stack of long short-term memory cells run one
// sample at a time, and a linear head from the last cell's hidden state to
// the output channels. Its memory is the cells' state, not an input history.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "nam/get_dsp.h"

namespace nam
{
namespace lstm
{
class LSTMCell
{
public:
    // Reads, from `weights` onward: the 4H x (I + H) matrix row by row, the
    // 4H biases, the initial hidden state (H), the initial cell state (H).
    LSTMCell(int input_size, int hidden_size, std::vector<float>::const_iterator& weights);

    // One time step with input x (I values).
    void process_(const Eigen::Ref<const Eigen::VectorXf>& x);
    Eigen::VectorXf get_hidden_state() const { return input_and_hidden.tail(hidden_size); }
    // The same without a copy; valid until the next step.
    Eigen::VectorBlock<const Eigen::VectorXf> hidden_state() const { return input_and_hidden.tail(hidden_size); }
    const Eigen::VectorXf& get_cell_state() const { return cell_state; }
    int get_input_size() const { return input_size; }
    int get_hidden_size() const { return hidden_size; }

private:
    int input_size;
    int hidden_size;
    Eigen::MatrixXf weights;
    Eigen::VectorXf biases;
    Eigen::VectorXf input_and_hidden;
    Eigen::VectorXf gate_values;
    Eigen::VectorXf cell_state;
};

class LSTM : public DSP
{
public:
    // Throws std::runtime_error for sizes below 1 (layers: below 0), for
    // in_channels above input_size, and for a weight list whose length is not
    // exactly what the sizes need; all before any weight is read.
    LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
         const std::vector<float>& weights, double expected_sample_rate);

    void process(float** input, float** output, int num_frames) override;
    // Half a second of silence at the model's own rate (at least one sample).
    int GetPrewarmSamples() override;

    const std::vector<LSTMCell>& get_layers() const { return layers; }

    // The number of weights a model of these sizes reads, or -1 when it does
    // not fit in 63 bits.
    static long long expected_weight_count(int out_channels, int num_layers, int input_size, int hidden_size);

protected:
    std::vector<LSTMCell> layers;
    Eigen::MatrixXf head_weights;
    Eigen::VectorXf head_bias;
    Eigen::VectorXf input_vector;
    Eigen::VectorXf output_vector;

    void _process_sample();
};

struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;
};

LSTMConfig parse_config_json(const nlohmann::json& config);
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);
} // namespace lstm
} // namespace nam
