// Block copies between file descriptors and runs of a pad byte, without any screen work.
#include "engine/copy.h"

#include "engine/fileio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr std::size_t COPY_ALIGN = 4096;
// The kernel copy's pace: a step answered within COPY_QUICK_STEP may double, up to
// COPY_LONGEST_STEP; one that takes more than four times as long shrinks to what would have taken
// COPY_QUICK_STEP. Sharing costs the kernel per extent, not per byte: on a file of single-block
// extents a step of 8 MiB takes some 60 ms on XFS, so a longer one could hold up a key.
constexpr auto COPY_QUICK_STEP = std::chrono::milliseconds(1);
constexpr std::int64_t COPY_LONGEST_STEP = std::int64_t(8) << 20;

struct FreeDeleter {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// A page-aligned buffer: reads into unaligned memory cost more than the copy itself.
Buffer copy_buffer(std::size_t size) {
    void *p = nullptr;
    if (::posix_memalign(&p, COPY_ALIGN, size) != 0) return nullptr;
    return Buffer(static_cast<unsigned char *>(p));
}

std::size_t clamp_block(std::size_t blockSize) {
    return std::clamp<std::size_t>(blockSize, 1, COPY_BLOCK_SIZE);
}

// Makes count bytes of fd at offset read as zeros: a punched hole, or zeros written where the file
// system has no holes to punch.
CopyCode zero_run(int fd, std::int64_t offset, std::int64_t count, std::size_t blockSize) {
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(count)) == 0)
        return COPY_OK;
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(clamp_block(blockSize))));
    Buffer buf = copy_buffer(size);
    if (!buf) return COPY_WRITE_ERROR;
    std::memset(buf.get(), 0, size);
    for (std::int64_t done = 0; done < count;) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(count - done, static_cast<std::int64_t>(size)));
        if (file_write_all(fd, buf.get(), n, offset + done) != 0) return COPY_WRITE_ERROR;
        done += static_cast<std::int64_t>(n);
    }
    return COPY_OK;
}

// The unit in which a file system shares blocks between files: the block size statfs reports
// (XFS and Btrfs clone whole blocks of this size, which may be smaller than st_blksize, their
// preferred I/O size). A page where the system does not say.
std::int64_t share_unit(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0 || fs.f_bsize <= 0) return COPY_ALIGN;
    return static_cast<std::int64_t>(fs.f_bsize);
}

// copy_range with the target file system's sharing unit known: the kernel copies only where the
// source and the target offsets lie alike within a block (a file system may then share the blocks
// instead of writing them); a copy shifted within the block moves faster through the buffer.
CopyCode copy_run(int inFd, std::int64_t inOffset, int outFd, std::int64_t outOffset,
                  std::int64_t count, const ProgressFn &progress, std::size_t blockSize,
                  CopyMethod method, std::int64_t unit) {
    if (inOffset < 0 || count < 0) return COPY_SEEK_ERROR;
    const std::int64_t step = static_cast<std::int64_t>(clamp_block(blockSize));
    // The kernel copy needs explicit offsets on both sides; appending goes through the buffer.
    bool kernel = method == COPY_KERNEL && outOffset >= 0 && (inOffset - outOffset) % unit == 0;
    // At the default block size the kernel's steps are paced by time: a step that the kernel
    // answers at once (it shared the blocks rather than copying them) lets the next one be twice
    // as long, and a slow one shortens it again, down to the block size, so that sharing a long
    // run takes few calls and progress still comes every few milliseconds. Smaller block sizes
    // are kept exactly.
    const bool paced = kernel && step == static_cast<std::int64_t>(COPY_BLOCK_SIZE);
    std::int64_t kernelStep = step;
    Buffer buf;
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n = std::min(count - done, kernel ? kernelStep : step);
        if (kernel) {
            // Steps end on block boundaries: a step that starts inside a block is copied up to the
            // boundary, and the steps after it start there, so that all but the partial blocks at
            // either end can be shared.
            const std::int64_t into = (inOffset + done) % unit;
            if (into != 0)
                n = std::min(n, unit - into);
            else if (n > unit)
                n -= n % unit;
            off_t in = static_cast<off_t>(inOffset + done);
            off_t out = static_cast<off_t>(outOffset + done);
            const auto t0 = std::chrono::steady_clock::now();
            const ssize_t c =
                ::copy_file_range(inFd, &in, outFd, &out, static_cast<std::size_t>(n), 0);
            if (c > 0) {
                done += c;
                if (paced) {
                    const auto took = std::chrono::steady_clock::now() - t0;
                    if (took < COPY_QUICK_STEP && c == n) {
                        kernelStep = std::min(kernelStep * 2, COPY_LONGEST_STEP);
                    } else if (took > 4 * COPY_QUICK_STEP) {
                        const std::int64_t steps = kernelStep / step * COPY_QUICK_STEP / took;
                        kernelStep = std::max<std::int64_t>(steps, 1) * step;
                    }
                }
            } else if (c < 0 && errno == EINTR) {
                continue;
            } else {
                // Not offered for these files (another file system, a special file, an old
                // kernel, some of which answer 0 instead of an error), the source ended early, or
                // a fault: the buffered copy goes on from here and tells a short source, a read
                // error and a write error apart.
                kernel = false;
                continue;
            }
        } else {
            if (!buf) buf = copy_buffer(static_cast<std::size_t>(step));
            if (!buf) return COPY_WRITE_ERROR;
            const std::size_t size = static_cast<std::size_t>(n);
            if (file_read_at(inFd, buf.get(), size, inOffset + done) != size)
                return COPY_READ_ERROR;
            if (file_write_all(outFd, buf.get(), size, outOffset < 0 ? -1 : outOffset + done) != 0)
                return COPY_WRITE_ERROR;
            done += n;
        }
        if (progress && progress(inOffset + done)) return COPY_ABORTED;
    }
    return COPY_OK;
}

} // namespace

CopyCode copy_range(int inFd, std::int64_t inOffset, int outFd, std::int64_t outOffset,
                    std::int64_t count, const ProgressFn &progress, std::size_t blockSize,
                    CopyMethod method) {
    return copy_run(inFd, inOffset, outFd, outOffset, count, progress, blockSize, method,
                    share_unit(outFd));
}

CopyCode copy_pad(int fd, unsigned char byte, std::int64_t count, std::size_t blockSize) {
    if (::lseek(fd, 0, SEEK_END) < 0) return COPY_SEEK_ERROR;
    if (count <= 0) return COPY_OK;
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(clamp_block(blockSize))));
    Buffer buf = copy_buffer(size);
    if (!buf) return COPY_WRITE_ERROR;
    std::memset(buf.get(), byte, size);
    for (std::int64_t left = count; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
        if (file_write_all(fd, buf.get(), n) != 0) return COPY_WRITE_ERROR;
        left -= static_cast<std::int64_t>(n);
    }
    return COPY_OK;
}

CopyCode copy_section(int mainFd, int copyFd, std::int64_t start, std::int64_t end,
                      const ProgressFn &progress, std::size_t blockSize, CopyMethod method) {
    if (start < 0) return COPY_SEEK_ERROR;
    struct stat mainSt, copySt;
    if (::fstat(mainFd, &mainSt) != 0) return COPY_READ_ERROR;
    if (::fstat(copyFd, &copySt) != 0) return COPY_WRITE_ERROR;
    const std::int64_t size = mainSt.st_size;
    if (start >= size || end < start) return COPY_OK;
    const std::int64_t count = std::min(end, size - 1) - start + 1;
    const std::int64_t before = copySt.st_size;

    // With O_APPEND set the kernel copy is refused, so the flag is cleared for the copy and the
    // bytes are placed at the old end explicitly; where it cannot be cleared (an append-only
    // file) the buffered copy appends.
    const int flags = ::fcntl(copyFd, F_GETFL);
    if (flags < 0) return COPY_WRITE_ERROR;
    bool cleared = false;
    if ((flags & O_APPEND) != 0) cleared = ::fcntl(copyFd, F_SETFL, flags & ~O_APPEND) == 0;
    const bool explicitEnd = (flags & O_APPEND) == 0 || cleared;
    CopyCode rc = copy_range(mainFd, start, copyFd, explicitEnd ? before : -1, count, progress,
                             blockSize, method);
    if (cleared) ::fcntl(copyFd, F_SETFL, flags);
    if (rc != COPY_OK) {
        while (::ftruncate(copyFd, static_cast<off_t>(before)) != 0 && errno == EINTR) {
        }
    }
    return rc;
}

CopyCode copy_sparse(int inFd, std::int64_t inOffset, int outFd, std::int64_t outOffset,
                     std::int64_t count, CopyHoles holes, const ProgressFn &progress,
                     std::size_t blockSize, CopyMethod method) {
    if (inOffset < 0 || outOffset < 0 || count < 0) return COPY_SEEK_ERROR;
    // The holes are found with lseek: the position goes back where it was (a copy file stays at
    // its end).
    struct Position {
        int fd;
        off_t at;
        ~Position() {
            if (at >= 0) ::lseek(fd, at, SEEK_SET);
        }
    } position{inFd, ::lseek(inFd, 0, SEEK_CUR)};
    const std::int64_t end = inOffset + count;
    const std::int64_t unit = share_unit(outFd);
    for (std::int64_t at = inOffset; at < end;) {
        // The next run of data: where it starts and where the hole after it starts. A file
        // system without SEEK_DATA (EINVAL) has data everywhere; ENXIO means no data up to the end.
        std::int64_t data = ::lseek(inFd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            data = end;
            // The hole that ends the file, but for its last page: tmpfs never reports the data
            // of the last page of a file that ends within a page of 2^63 - 1 bytes, so that page
            // is copied as it is.
            struct stat st;
            if (::fstat(inFd, &st) == 0 && at < st.st_size) {
                const std::int64_t lastPage = static_cast<std::int64_t>(st.st_size - 1) &
                                              ~static_cast<std::int64_t>(COPY_ALIGN - 1);
                data = std::max(at, lastPage);
            }
        } else if (data < 0) {
            data = at;
        }
        data = std::min(data, end);
        if (data > at) {
            if (holes == HOLES_ZEROED) {
                const CopyCode c =
                    zero_run(outFd, outOffset + (at - inOffset), data - at, blockSize);
                if (c != COPY_OK) return c;
            }
            at = data;
            if (progress && progress(at)) return COPY_ABORTED;
            continue;
        }
        std::int64_t hole = ::lseek(inFd, static_cast<off_t>(at), SEEK_HOLE);
        if (hole <= at) hole = end; // no answer: the rest is read, and a short read says so
        hole = std::min(hole, end);
        const CopyCode c = copy_run(inFd, at, outFd, outOffset + (at - inOffset), hole - at,
                                    progress, blockSize, method, unit);
        if (c != COPY_OK) return c;
        at = hole;
    }
    return COPY_OK;
}
