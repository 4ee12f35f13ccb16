// Reading and writing file descriptors whole: going on after short transfers and interrupts;
// whether a name still leads to an open file; the names of files and directories.
#include "engine/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

std::size_t file_read_at(int fd, void *buffer, std::size_t n, std::int64_t offset, bool *failed) {
    // The kernel refuses a whole read whose end would lie past the largest offset, and no byte
    // can lie there: only what can be there is asked for (the last record of a file of 2^63 - 1
    // bytes).
    if (offset >= 0) n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(INT64_MAX - offset));
    unsigned char *to = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r =
            ::pread(fd, to + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && failed != nullptr) *failed = true;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

int file_write_all(int fd, const void *bytes, std::size_t n, std::int64_t offset) {
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = offset < 0
                              ? ::write(fd, from + done, n - done)
                              : ::pwrite(fd, from + done, n - done,
                                         static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

bool file_name_leads_to(const char *name, int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && file_name_leads_to(name, static_cast<std::uint64_t>(st.st_dev),
                                                       static_cast<std::uint64_t>(st.st_ino));
}

bool file_name_leads_to(const char *name, std::uint64_t dev, std::uint64_t ino) {
    // statx with the inode alone costs a third of a full stat on a file just written, which
    // matters for a translate that writes thousands of matches.
    struct statx sx {};
    const int rc = ::statx(AT_FDCWD, name, AT_STATX_DONT_SYNC, STATX_INO, &sx);
    if (rc == 0 && (sx.stx_mask & STATX_INO) != 0)
        return makedev(sx.stx_dev_major, sx.stx_dev_minor) == dev && sx.stx_ino == ino;
    if (rc != 0 && errno != ENOSYS && errno != EPERM) return false;
    // A kernel (or a sandbox) without statx, or one that gave no inode: the full look.
    struct stat st {};
    return ::stat(name, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev &&
           static_cast<std::uint64_t>(st.st_ino) == ino;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_file(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && same_file(sa, sb);
}

std::string join(const std::string &dir, const std::string &name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + '/' + name;
}

void sync_dir(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
