// Block copies between file descriptors and runs of a pad byte, without any screen work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/progress.h"

// Largest step of a copy, and the default: bytes moved between two calls of the progress
// callback. Block sizes are clamped to 1..COPY_BLOCK_SIZE.
constexpr std::size_t COPY_BLOCK_SIZE = std::size_t(1) << 20;

enum CopyCode {
    COPY_OK = 0,
    COPY_SEEK_ERROR,  // a bad offset, or the end of the target could not be found
    COPY_READ_ERROR,  // the source could not be read, or ended before the bytes expected
    COPY_WRITE_ERROR, // a write to the target failed (a full disk, a size limit, an I/O error)
    COPY_ABORTED,     // the progress callback asked to stop
};

// How copy_range moves the bytes. COPY_KERNEL lets the kernel copy between the files
// (copy_file_range) where source and target offsets lie alike within a block of the target's file
// system (the block size statfs gives), and falls back to COPY_BUFFER elsewhere and wherever the
// kernel declines (another file system, a device, an older kernel); COPY_BUFFER reads and writes
// through a page-aligned buffer of blockSize bytes. On a file system that shares blocks between
// files (XFS with reflink, Btrfs) the kernel copy shares every whole block instead of writing it:
// its steps end on block boundaries, so only the partial blocks at either end of a run are
// written. Tests force either.
enum CopyMethod { COPY_KERNEL, COPY_BUFFER };

// Copies count bytes of inFd, starting at inOffset, to outFd at outOffset (outFd without
// O_APPEND, which would put them at the end); with an outOffset below 0 the bytes go to outFd's
// current position instead (its end, for a descriptor opened with O_APPEND). Neither descriptor's
// position moves otherwise. Works in steps of at most blockSize bytes (at the default
// COPY_BLOCK_SIZE the kernel copy paces its steps by time instead: they grow while the kernel
// answers within a millisecond, as it does when it shares blocks, up to 8 MiB, and shrink when it
// is slower); after each step progress (which may be empty) gets the offset of inFd reached and
// stops the copy with COPY_ABORTED when it returns true. The bytes written before a failure or an
// abort stay where they are. Memory: one block buffer, only when the kernel cannot copy.
CopyCode copy_range(int inFd, std::int64_t inOffset, int outFd, std::int64_t outOffset,
                    std::int64_t count, const ProgressFn &progress,
                    std::size_t blockSize = COPY_BLOCK_SIZE, CopyMethod method = COPY_KERNEL);

// What copy_sparse does where the source has a hole: HOLES_LEFT writes nothing there (the target
// is a new file whose unwritten parts read as zeros); HOLES_ZEROED makes the target's bytes zero
// there, by punching a hole, or by writing zeros where the file system refuses holes.
enum CopyHoles { HOLES_LEFT, HOLES_ZEROED };

// Copies count bytes of inFd from inOffset to outFd at outOffset (both >= 0) as copy_range does,
// but only the data of inFd: its holes (found with SEEK_DATA and SEEK_HOLE) are stepped over and
// handled as holes says, so a sparse file is copied in the time of its data. The target's length
// is the caller's: a hole at the end of the run writes nothing, so the caller cuts or extends it.
// progress gets inFd's offset after every block and after every hole, holes counted as done.
// Neither descriptor's position moves.
CopyCode copy_sparse(int inFd, std::int64_t inOffset, int outFd, std::int64_t outOffset,
                     std::int64_t count, CopyHoles holes, const ProgressFn &progress,
                     std::size_t blockSize = COPY_BLOCK_SIZE, CopyMethod method = COPY_KERNEL);

// Appends count copies of byte to the end of fd, in blocks of blockSize bytes. The bytes written
// before a failure stay. COPY_SEEK_ERROR when the end of fd cannot be found (nothing written),
// COPY_WRITE_ERROR when a write fails. A caller writing through a stdio stream on fd flushes it
// first, and positions it again afterwards: fd is left at its end.
CopyCode copy_pad(int fd, unsigned char byte, std::int64_t count,
                  std::size_t blockSize = COPY_BLOCK_SIZE);

// Appends bytes start..end (both included) of the main file to the end of the copy file: fewer
// when the main file ends before end, none when start lies at or past its end or end < start.
// The copy file is typically opened with O_APPEND; its position and flags are as before
// afterwards. progress gets the main file's offset reached. On a failure or an abort the copy
// file is cut back to its length before the call, so it is as it was. COPY_SEEK_ERROR for a
// negative start, COPY_READ_ERROR when the main file cannot be read, COPY_WRITE_ERROR when the
// copy file cannot be written, COPY_ABORTED. Both may be the same file. A caller writing through
// stdio streams flushes both before the call.
CopyCode copy_section(int mainFd, int copyFd, std::int64_t start, std::int64_t end,
                      const ProgressFn &progress, std::size_t blockSize = COPY_BLOCK_SIZE,
                      CopyMethod method = COPY_KERNEL);
