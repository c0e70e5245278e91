#pragma once

#include <filesystem>
#include <string>

namespace talwick::test
{
// A fresh, empty folder under the build tree for one test; removed when the
// object goes. Tests never write into the source tree or the home folder.
class TempDir
{
public:
    explicit TempDir (const std::string& name);
    ~TempDir();
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/ (const std::string& leaf) const { return dir / leaf; }

private:
    std::filesystem::path dir;
};
} // namespace talwick::test
