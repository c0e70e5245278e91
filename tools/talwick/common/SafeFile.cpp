/*
 * Checks and performs the command line's file work with POSIX calls. Inputs are stat-checked as
 * regular files before they are opened. Outputs go through resolveOutputTarget, which picks the
 * regular file a write will replace and follows a symbolic link to reach it. writeFileSafely
 * creates a fresh temporary file beside that target, copies the old permission bits onto it, then
 * writes, syncs and closes it, and only then renames it over the target; it unlinks the temporary
 * on every failure after creating it. readRegularFile repeats the regular-file check on the open
 * descriptor and reads up to the size seen at that point.
 */
#include "tools/talwick/common/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talwick::cli
{
namespace
{
std::string systemReason(int error)
{
    return std::strerror(error);
}

// What a non-regular file is, for messages: "is a FIFO, not a regular file".
std::string whatItIs(mode_t mode)
{
    const char* kind = S_ISDIR(mode)                   ? "a folder"
                       : S_ISFIFO(mode)                ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                ? "a socket"
                                                       : nullptr;
    return kind != nullptr ? std::string("is ") + kind + ", not a regular file" : "is not a regular file";
}

FileError notRegular(const std::filesystem::path& file, mode_t mode)
{
    return FileError(file.string() + ": " + whatItIs(mode));
}

// Owns one descriptor, where a negative value means none. The destructor closes only a descriptor
// still held, also while an exception unwinds, and deleted copying keeps two owners from closing
// the same number.
class Descriptor
{
public:
    explicit Descriptor(int fd) : handle(fd) {}
    ~Descriptor()
    {
        if (handle >= 0)
            ::close(handle);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return handle; }
    // Closes now and reports the result: a delayed write error can surface here.
    int close()
    {
        const int result = ::close(handle);
        // Cleared even when ::close fails, so the destructor never closes this number again after
        // it may already belong to another open file.
        handle = -1;
        return result;
    }

private:
    int handle;
};
} // namespace

void requireRegularInput(const std::filesystem::path& file)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes, and a link to a FIFO is
    // refused without the FIFO being opened.
    if (::stat(file.c_str(), &info) != 0)
    {
        const int error = errno;
        throw FileError(file.string() + ": " + (error == ENOENT ? std::string("no such file") : systemReason(error)));
    }
    if (!S_ISREG(info.st_mode))
        throw notRegular(file, info.st_mode);
}

std::filesystem::path resolveOutputTarget(const std::filesystem::path& target)
{
    if (target.empty())
        throw FileError("empty output file name");
    struct stat info {};
    // lstat sees a link as a link, so it can be resolved below instead of being replaced by the
    // rename.
    if (::lstat(target.c_str(), &info) != 0)
    {
        const int error = errno;
        if (error != ENOENT)
            throw FileError(target.string() + ": " + systemReason(error));
        // A new file: its folder must be there.
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        struct stat folderInfo {};
        if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
            throw FileError(target.string() + ": no such folder " + folder.string());
        return target;
    }
    if (S_ISREG(info.st_mode))
        return target;
    if (!S_ISLNK(info.st_mode))
        throw notRegular(target, info.st_mode);

    // A symbolic link: replace the file it points to, keep the link.
    std::error_code ec;
    // canonical resolves every link in the chain and fails if a step points nowhere or the chain
    // loops; a loop is reported as ELOOP.
    const std::filesystem::path resolved = std::filesystem::canonical(target, ec);
    if (ec)
    {
        if (ec.value() == ELOOP)
            throw FileError(target.string() + ": symbolic link loop");
        throw FileError(target.string() + ": broken symbolic link (" + ec.message() + ")");
    }
    struct stat finalInfo {};
    if (::stat(resolved.c_str(), &finalInfo) != 0)
        throw FileError(target.string() + ": " + systemReason(errno));
    if (!S_ISREG(finalInfo.st_mode))
        throw FileError(target.string() + ": links to " + resolved.string() + ", which " + whatItIs(finalInfo.st_mode));
    // The resolved path becomes the write target, so the rename replaces the linked file and the
    // link itself stays.
    return resolved;
}

void writeFileSafely(const std::filesystem::path& target, const void* data, std::size_t size)
{
    const std::filesystem::path final = resolveOutputTarget(target);
    const std::filesystem::path folder = final.has_parent_path() ? final.parent_path() : ".";
    // For example, /data/out.wav gives temporaries such as /data/.out.wav.4242-0.tmp, in the same
    // folder because rename works only within one file system.
    const std::string prefix = "." + final.filename().string() + ".";

    // O_EXCL with a fresh name: never opens, and so never truncates, a file
    // that is already there. 0666 lets the umask decide, as for any new file.
    std::filesystem::path temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; ++attempt)
    {
        temporary = folder / (prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only EEXIST moves on to the next name, for 1001 names at most; any other error, such as
        // a read-only folder, stops at once.
        if (fd < 0 && (errno != EEXIST || attempt >= 1000))
            throw FileError(target.string() + ": cannot create a file in " + folder.string() + ": "
                            + systemReason(errno));
    }
    Descriptor file(fd);
    // Unlinks the temporary before the error is thrown, so no failure after creation leaves it
    // behind.
    auto failWith = [&](const std::string& what, int error) {
        ::unlink(temporary.c_str());
        return FileError(target.string() + ": " + what + ": " + systemReason(error) + "; the file was not changed");
    };

    struct stat old {};
    // Only a replaced file lends its mode; a new file keeps the mode open gave it. The 07777 mask
    // keeps the permission, setuid, setgid and sticky bits and drops the type bits.
    if (::stat(final.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777); // best effort: the contents matter more than the bits

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t done = 0; done < size;)
    {
        // write may store fewer bytes than asked, so the loop resumes at done; EINTR retries the
        // same range.
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            throw failWith("write failed", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the bytes are on disk when the target's name switches to them.
    // EINVAL and EROFS, from files that cannot be synced, are let through.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        throw failWith("write failed", errno);
    if (file.close() != 0)
        throw failWith("write failed", errno);
    if (::rename(temporary.c_str(), final.c_str()) != 0)
        throw failWith("cannot replace the file", errno);
}

void writeFileSafely(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes)
{
    writeFileSafely(target, bytes.data(), bytes.size());
}

void writeFileSafely(const std::filesystem::path& target, std::string_view text)
{
    writeFileSafely(target, text.data(), text.size());
}

std::vector<std::uint8_t> readRegularFile(const std::filesystem::path& file)
{
    requireRegularInput(file);
    // O_NONBLOCK keeps the open from waiting for a writer if the name became a FIFO after the
    // check; the fstat below then refuses it.
    Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0)
        throw FileError(file.string() + ": cannot open for reading: " + systemReason(errno));
    // Checked again on the open file, in case the name changed in between.
    struct stat info {};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw notRegular(file, info.st_mode);

    std::vector<std::uint8_t> bytes;
    try
    {
        // The size at open time sets the buffer, so growth during the read is not picked up.
        bytes.resize(static_cast<std::size_t>(info.st_size));
    }
    catch (const std::bad_alloc&)
    {
        throw FileError(file.string() + ": not enough memory to read " + std::to_string(info.st_size) + " bytes");
    }
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::read(in.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError(file.string() + ": read error: " + systemReason(errno));
        if (n == 0)
            break; // shrank while being read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}
} // namespace talwick::cli
