#pragma once

// Files the command line reads and writes, handled so that a bad target
// never costs the user a file: inputs must be regular files (a FIFO or a
// device would block or never end), and outputs are written beside the
// target and renamed over it only once every byte is on disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talwick::cli
{
// A file that cannot be read or written; the message names the file and
// says why, e.g. "out.wav: is a folder, not a regular file".
class FileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Throws FileError unless `file` is a regular file (symbolic links are
// followed). Checked before opening, so a FIFO never blocks the caller.
void requireRegularInput(const std::filesystem::path& file);

// The file an output to `target` replaces: `target` itself when it is a
// regular file or does not exist yet (its folder must exist), or, for a
// symbolic link, the regular file it finally points to (the link is kept,
// as editors and shells do). Folders, FIFOs, devices, sockets, broken or
// looping links are refused with FileError.
std::filesystem::path resolveOutputTarget(const std::filesystem::path& target);

// Writes `size` bytes to a new temporary file in the target's folder, syncs
// it and renames it over the target. On any failure (disk full, file-size
// limit, no permission) the temporary file is removed, the old target is
// left exactly as it was and FileError says what went wrong. A replaced
// file keeps its permission bits.
void writeFileSafely(const std::filesystem::path& target, const void* data, std::size_t size);
void writeFileSafely(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);
void writeFileSafely(const std::filesystem::path& target, std::string_view text);

// Reads a whole regular file (see requireRegularInput) into memory; throws
// FileError, also when memory runs out.
std::vector<std::uint8_t> readRegularFile(const std::filesystem::path& file);
} // namespace talwick::cli
