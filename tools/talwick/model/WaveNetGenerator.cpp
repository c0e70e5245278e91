/*
 * Writes the compact JSON dump over any old file; the stream state after close turns failed writes
 * or flushes into false.
 */
#include "tools/talwick/model/WaveNetGenerator.h"

#include <fstream>

namespace talwick::cli
{
bool writeModelFile (const std::filesystem::path& path, const nlohmann::json& model)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << model.dump();
    out.close();
    return static_cast<bool> (out);
}
} // namespace talwick::cli
