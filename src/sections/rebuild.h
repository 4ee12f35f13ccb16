// Rebuilding the main file without a section or with the copy file inserted, never losing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/progress.h"
#include "sections/copy.h"

// Names of the temporary files that hold the new contents while they are written.
constexpr const char *REBUILD_DELETE_TEMP = "tavek.ZZZ";
constexpr const char *REBUILD_INSERT_TEMP = "tavek.ZWF";

enum RebuildCode {
    REBUILD_OK = 0,
    REBUILD_BAD_SECTION,      // a negative start, or a delete whose end lies before its start
    REBUILD_NOT_REGULAR,      // the main file is a device, a FIFO or another special file
    REBUILD_NO_TEMP,          // "Cannot open temporary file": no place for the temporary file
    REBUILD_WRITE_ERROR,      // "Write error in temporary file": a write or the sync failed
    REBUILD_MAIN_ERROR,       // "Seek error in main file": the main file could not be read, or its
                              // name no longer leads to the open file
    REBUILD_COPY_ERROR,       // the copy file could not be read
    REBUILD_ABORTED,          // the progress callback asked to stop
    REBUILD_REPLACE_ERROR,    // the new file could neither be renamed nor written back; unchanged
    REBUILD_WRITE_BACK_ERROR, // the write-back failed part-way: the main file is damaged, and
                              // its complete new contents are in the kept file tempPath
};

struct RebuildResult {
    RebuildCode code = REBUILD_OK;
    std::int64_t length = 0; // REBUILD_OK: the main file's new length
    std::string tempPath;    // REBUILD_WRITE_BACK_ERROR: the temporary file kept for the user
};

// The two rebuilds write the main file's new contents into a temporary file, complete and synced
// to disk, and only then put them in place. Every code but REBUILD_OK and
// REBUILD_WRITE_BACK_ERROR means the main file is exactly as it was and no temporary file is
// left.
//
// Placing the new contents:
// - Normally the temporary file is made in the main file's own directory (the directory of the
//   file a symbolic link leads to; the link stays a link), with the main file's permission bits
//   and, where the process may set them, its owner and group, and renamed over the main file; the
//   directory is synced. A kill at any moment leaves the old or the new contents, and at most the
//   temporary file besides.
// - A main file with more than one hard link, one whose directory takes no new file, or one the
//   rename cannot replace, is written back instead: the same file is rewritten from the first byte
//   that changes, cut to the new length and synced, from the complete temporary file (made in the
//   working directory when the main file's directory takes none), which is then removed. If the
//   write-back fails part-way the temporary file stays, named in tempPath; a kill during the
//   write-back leaves it too.
// A leftover file of the temporary file's name is replaced, unless it is the main file or the
// copy file itself.
//
// What the caller does: flush any stdio stream on mainFd and copyFd before the call (the layer
// reads the descriptors). After REBUILD_OK (and REBUILD_WRITE_BACK_ERROR) close the main file's
// stream and descriptor and open mainPath again: after a rename the old descriptor still reads
// the old contents, now nameless. After any other code the open main file is still the right one.
//
// progress gets the main file's offset reached at least once per blockSize bytes (blockSize is
// clamped to 1..COPY_BLOCK_SIZE); while the copy file is read it gets the insertion offset. It is
// not called once the temporary file is complete: a write-back is never stopped half-way.

// Removes bytes start..end (both included) from the main file: the new contents are bytes
// 0..start-1 and end+1..the end. With end past the end the file is cut to start bytes; with start
// at or past the end it is rewritten unchanged.
RebuildResult rebuild_delete(int mainFd, const char *mainPath, std::int64_t start, std::int64_t end,
                             ProgressFn progress, void *ctx,
                             std::size_t blockSize = COPY_BLOCK_SIZE,
                             CopyMethod method = COPY_KERNEL);

// Inserts the whole copy file in front of the main file's byte at start: the new contents are
// bytes 0..start-1, the copy file, then bytes start..the end; with start at or past the end the
// copy file is appended. The copy file is only read (it may be the main file itself).
RebuildResult rebuild_insert(int mainFd, const char *mainPath, int copyFd, std::int64_t start,
                             ProgressFn progress, void *ctx,
                             std::size_t blockSize = COPY_BLOCK_SIZE,
                             CopyMethod method = COPY_KERNEL);
