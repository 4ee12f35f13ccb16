// Reading and writing file descriptors whole: going on after short transfers and interrupts.
#include "core/fileio.h"

#include <cerrno>
#include <unistd.h>

// With n 0 nothing is read and the result is 0.
std::size_t file_read_at(int fd, void *buffer, std::size_t n, std::int64_t offset, bool *failed) {
    unsigned char *to = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < n) {
        // After 6 of 10 bytes, the next call asks for 4 at offset + 6.
        const ssize_t r =
            ::pread(fd, to + got, n - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        // Set but never cleared here, so the caller must start it at false.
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
        // write moves the descriptor's position itself, so only pwrite needs done added to its
        // offset.
        const ssize_t w = offset < 0
                              ? ::write(fd, from + done, n - done)
                              : ::pwrite(fd, from + done, n - done,
                                         static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        // A count of 0 also fails, or the loop might never end; bytes already written stay in the
        // file.
        if (w <= 0) return -1;
        done += static_cast<std::size_t>(w);
    }
    return 0;
}
