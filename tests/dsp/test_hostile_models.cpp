// Damaged and hostile model files dropped into the amp bridge's folder: each
// is skipped with its reason, the good file after it still loads and runs,
// and nothing crashes, hangs or takes the memory. Every case runs in a child
// process with a limited address space and an alarm, so a regression fails
// the test instead of the machine.

#include "plugin/heat/NamBridge.h"
#include "tests/nam/HostileModels.h"
#include "tests/support/TestFiles.h"
#include "tools/talwick/model/WaveNetGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;
using talwick::test::linearModel;

namespace
{
// Address space the child may add to what the test process already maps.
// The failures this guards against took 2.2 to 2.9 GB.
constexpr rlim_t kExtraAddressSpace = 1024ull << 20;
constexpr unsigned kSecondsPerCase = 60;

std::size_t currentAddressSpace()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmSize:", 0) == 0)
            return static_cast<std::size_t> (std::stoull (line.substr (7))) * 1024;
    return 0;
}

struct ChildResult
{
    bool exitedCleanly = false;
    std::string report;  // what the child wrote
    long maxRssKb = 0;
    std::string howItEnded;
};

// Runs body in a forked child under the limits and returns what it printed.
ChildResult runLimited (const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe (fds) != 0)
        return { false, "", 0, "pipe failed" };
    const rlim_t limit = currentAddressSpace() + kExtraAddressSpace;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close (fds[0]);
        const rlimit as { limit, limit };
        setrlimit (RLIMIT_AS, &as);
        alarm (kSecondsPerCase);
        const std::string report = body();
        const ssize_t written = write (fds[1], report.data(), report.size());
        _exit (written == static_cast<ssize_t> (report.size()) ? 0 : 3);
    }
    close (fds[1]);
    ChildResult result;
    char buf[4096];
    for (ssize_t n; (n = read (fds[0], buf, sizeof buf)) > 0;)
        result.report.append (buf, static_cast<std::size_t> (n));
    close (fds[0]);
    int status = 0;
    rusage usage {};
    wait4 (pid, &status, 0, &usage);
    result.maxRssKb = usage.ru_maxrss;
    result.exitedCleanly = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    result.howItEnded = WIFSIGNALED (status) ? "killed by signal " + std::to_string (WTERMSIG (status))
                                             : "exit status " + std::to_string (WEXITSTATUS (status));
    return result;
}

// Prepares a bridge on the folder, runs a block of the first slot and
// reports: ready flag, slot count, the first slot's file name, and the reason
// of every skipped file, one per line.
std::string prepareAndReport (const fs::path& folder)
{
    talwick::NamBridge bridge ({ folder });
    bridge.prepare (48000.0, 256);
    std::vector<float> block (256, 0.25f);
    bridge.processMono (block.data(), 256);
    bool finite = true;
    for (float v : block)
        finite = finite && std::isfinite (v);

    std::ostringstream out;
    out << (bridge.isReady() && finite ? "ready" : "not ready") << "\n"
        << bridge.getNumSlots() << "\n"
        << bridge.getSlotFile (0).filename().string() << "\n";
    for (const auto& s : bridge.getSkippedModels())
        out << s.reason << "\n";
    return out.str();
}

std::string withRate (double rate) { return linearModel (1, 1, 1, rate).dump(); }

std::string deepConfigText (int levels)
{
    return R"({"version":"0.5.4","architecture":"Linear","weights":[1],"config":)" + std::string (levels, '[')
           + std::string (levels, ']') + "}";
}

std::string twoLargeWaveNetsInAContainer()
{
    // About 140 MB each by the estimate: one fits, two do not.
    json layer = { { "input_size", 1 },  { "condition_size", 1 },
                   { "channels", 1 },    { "kernel_size", 1 },
                   { "dilations", std::vector<int> (1500, 1) },
                   { "activation", "Tanh" },
                   { "head_size", 1 },  { "head_bias", false } };
    const json wavenet = talwick::cli::makeWaveNetModel ({ { "layers", { layer } }, { "head_scale", 1.0 } }, {});
    json subs = { { { "max_value", 0.5 }, { "model", wavenet } }, { { "max_value", 1.0 }, { "model", wavenet } } };
    return json { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" },
                  { "config", { { "submodels", subs } } }, { "weights", json::array() } }
        .dump();
}

const std::string kTooDeep = "Model file nests JSON deeper than 128 levels";
const std::string kBudget = "the model file needs at least ";
const std::string kRateRange = " Hz is outside the 8000 to 384000 Hz the amp runs models at";
} // namespace

TEST (HostileModels, EachIsSkippedWithItsReasonAndTheNextGoodFileLoads)
{
    const std::string inner = linearModel (1, 1, 1).dump();
    const struct
    {
        const char* name;
        std::string text;
        std::string reason; // a part of the skip reason; empty: the file loads
    } cases[] = {
        // More than one channel in or out, for any architecture.
        { "Linear 2 in", linearModel (2, 1, 4).dump(), "the model has 2 input and 1 output channels; the amp runs only models with one of each" },
        { "Linear 2 out", linearModel (1, 2, 4).dump(), "the model has 1 input and 2 output channels" },
        { "Linear 64 in and out", linearModel (64, 64, 4).dump(), "the model has 64 input and 64 output channels" },
        { "LSTM 2 out",
          json { { "version", "0.5.4" }, { "architecture", "LSTM" },
                 { "config", { { "num_layers", 0 }, { "input_size", 1 }, { "hidden_size", 1 }, { "out_channels", 2 } } },
                 { "weights", { 0.1, 0.2, 0.3, 0.4 } } }
              .dump(),
          "the model has 1 input and 2 output channels" },
        // Deep nesting, refused before parsing.
        { "metadata 200,000 levels deep", talwick::test::deeplyNestedModelText (200000), kTooDeep },
        { "config 100,000 levels deep", deepConfigText (100000), kTooDeep },
        // Containers inside containers.
        { "1600 nested containers", talwick::test::nestedContainersText (1600, inner), kTooDeep },
        { "8 nested containers", talwick::test::nestedContainersText (8, inner), "Models nest deeper than 8 levels" },
        { "two large sub-models", twoLargeWaveNetsInAContainer(), "WaveNet: " + kBudget },
        // Memory beyond the budget from a small file.
        { "Linear 1024 channels, 20,000 taps", linearModel (1024, 1024, 20000).dump(), "Linear: " + kBudget },
        // Model rates.
        { "rate 1e9", withRate (1e9), "the model's sample rate of 1e+09" + kRateRange },
        { "rate 1", withRate (1.0), "the model's sample rate of 1" + kRateRange },
        { "rate 7999", withRate (7999.0), "of 7999" + kRateRange },
        { "rate 384001", withRate (384001.0), "of 384001" + kRateRange },
        { "rate 8000", withRate (8000.0), "" },
        { "rate 384000", withRate (384000.0), "" },
        { "no rate", withRate (0.0), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        talwick::test::TempDir dir ("hostile");
        std::ofstream (dir / "1 hostile.nam") << c.text;
        std::ofstream (dir / "2 good.nam") << linearModel (1, 1, 1).dump();

        const ChildResult r = runLimited ([&] { return prepareAndReport (dir.path()); });
        EXPECT_TRUE (r.exitedCleanly) << r.howItEnded;
        if (! r.exitedCleanly)
            continue;
        std::istringstream report (r.report);
        std::string ready, slots, first, reason;
        std::getline (report, ready);
        std::getline (report, slots);
        std::getline (report, first);
        std::getline (report, reason);
        EXPECT_EQ (ready, "ready");
        if (c.reason.empty())
        {
            EXPECT_EQ (slots, "2");
            EXPECT_EQ (first, "1 hostile.nam");
            EXPECT_EQ (reason, "");
        }
        else
        {
            EXPECT_EQ (slots, "1");
            EXPECT_EQ (first, "2 good.nam");
            EXPECT_NE (reason.find (c.reason), std::string::npos) << reason;
        }
        EXPECT_LT (r.maxRssKb, 512 * 1024) << "peak resident memory";
    }
}
