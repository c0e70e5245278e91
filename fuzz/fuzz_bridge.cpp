// libFuzzer target: arbitrary bytes as a file in the amp bridge's models
// folder, through the bridge's own loading path (read, nesting check, parse,
// load, mono and rate checks), its calibration at prepare, and a few blocks
// with a type change. Whatever the file holds, the bridge must skip it or run
// it; never crash, hang, leak or take the memory.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "plugin/heat/NamBridge.h"

namespace
{
namespace fs = std::filesystem;

const fs::path& folder()
{
    static const fs::path dir = [] {
        const fs::path shm = "/dev/shm";
        fs::path d = (fs::is_directory (shm) ? shm : fs::temp_directory_path())
                     / ("talwick-fuzz-bridge-" + std::to_string (getpid()));
        fs::create_directories (d);
        std::atexit ([] {
            std::error_code ec;
            fs::remove_all (folder(), ec);
        });
        return d;
    }();
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out (folder() / "model.nam", std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (data), static_cast<std::streamsize> (size));
    }

    // Odd sizes run the host at 44.1 kHz, so that a model of 48 kHz (or of
    // no stated rate) goes through the resampling container.
    const double hostRate = size % 2 == 0 ? 48000.0 : 44100.0;
    constexpr int kBlock = 64;
    talwick::NamBridge bridge ({ folder() });
    bridge.prepare (hostRate, kBlock);
    if (! bridge.isReady())
        return 0;

    std::vector<float> block (kBlock);
    for (int b = 0; b < 4; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
            block[static_cast<std::size_t> (i)] = (i % 7 == 0) ? 0.5f : -0.25f;
        bridge.setType (b);
        // Full blocks, a short one and a single frame.
        const int n = b == 2 ? 17 : b == 3 ? 1 : kBlock;
        bridge.processMono (block.data(), n);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (block[static_cast<std::size_t> (i)]))
                __builtin_trap(); // the bridge promises finite output
    }
    return 0;
}
