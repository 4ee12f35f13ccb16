// Rebuilding the main file without a section or with the copy file inserted, never losing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/copy.h"
#include "engine/progress.h"

// Base names of the temporary files that hold the new contents while they are written. The files
// themselves have no name while they are written, and at most a unique one (the base name and a
// random suffix) for the moment before the rename: a file of exactly these names may be another
// editor's, or the user's copy file, and is never touched.
constexpr const char *REBUILD_DELETE_TEMP = "tavek.ZZZ";
constexpr const char *REBUILD_INSERT_TEMP = "tavek.ZWF";
// What the new contents are called while they are written back: NAME.tavek-new beside the main
// file NAME (in the working directory when the main file's directory takes no new file).
constexpr const char *REBUILD_KEPT_SUFFIX = ".tavek-new";
// What the replaced main file NAME is called when another program wrote to it in the instant
// before the rename: NAME.tavek-old beside the file (NAME.tavek-old.XXXXXX when that is taken).
constexpr const char *REBUILD_OLD_SUFFIX = ".tavek-old";
// The start of the one message that names such a kept file, at start-up and when a rebuild finds
// one in its way.
constexpr const char *REBUILD_UNFINISHED_TEXT = "Unfinished rebuild: new contents kept in ";

enum RebuildCode {
    REBUILD_OK = 0,
    REBUILD_BAD_SECTION,      // a negative start, or a delete whose end lies before its start
    REBUILD_NOT_REGULAR,      // the main file is a device, a FIFO or another special file
    REBUILD_NO_TEMP,          // "Cannot open temporary file": no place for the temporary file
    REBUILD_WRITE_ERROR,      // "Write error in temporary file": a write or the sync failed
    REBUILD_MAIN_ERROR,       // "Seek error in main file": the main file's name no longer leads
                              // to the open file
    REBUILD_READ_ERROR,       // "Read error in main file": a read of the main file failed
    REBUILD_COPY_ERROR,       // the copy file could not be read
    REBUILD_COPY_CHANGED,     // the copy file's size or modification time changed while it was
                              // read: another program is at work on it
    REBUILD_ABORTED,          // the progress callback asked to stop
    REBUILD_CHANGED,          // the main file's size or modification time changed while the new
                              // contents were written, or another file was put under its name
                              // just before the rename: another program is at work on it
    REBUILD_UNFINISHED,       // a write-back is due but the kept file tempPath of an earlier,
                              // unfinished one is there: it is left for the user
    REBUILD_REPLACE_ERROR,    // the new file could neither be renamed nor written back; unchanged
    REBUILD_WRITE_BACK_ERROR, // the write-back failed part-way: the main file is damaged, and
                              // its complete new contents are in the kept file tempPath
};

struct RebuildResult {
    RebuildCode code = REBUILD_OK;
    std::int64_t length = 0; // REBUILD_OK: the main file's new length
    std::string tempPath;    // REBUILD_WRITE_BACK_ERROR, REBUILD_UNFINISHED: the kept file, named
                             // from the working directory when it lies below it
    std::string oldPath;     // REBUILD_OK after a rename: when another program wrote to the main
                             // file after the last check, the replaced file, kept under this name
                             // with those bytes (named like tempPath); empty otherwise
};

// The two rebuilds write the main file's new contents into a temporary file, complete and synced
// to disk, and only then put them in place. Every code but REBUILD_OK and
// REBUILD_WRITE_BACK_ERROR means the main file is as it was (or as another program left it, after
// REBUILD_CHANGED) and no temporary file of this rebuild is left.
//
// The temporary file is made without a name (O_TMPFILE; where the file system has none, under a
// unique name made with O_EXCL), so no other process can write it or take it away, and a kill
// leaves nothing behind. Holes of the main file and of the copy file stay holes in it.
//
// Placing the new contents:
// - Normally the temporary file is made in the main file's own directory (the directory of the
//   file a symbolic link leads to; the link stays a link), with the main file's owner and group,
//   its extended attributes (access ACL included) and its permission bits, given a unique name
//   and, once that name is seen to lead to it, renamed over the main file; the directory is
//   synced. A kill at any moment leaves the old or the new
//   contents.
// - A main file with more than one hard link, one whose directory takes no new file, one whose
//   owner, group or an attribute the process cannot give a new file (another user's file that
//   it may write), or one the rename cannot replace, is written back instead:
//   the complete temporary file is named NAME.tavek-new (made in the working directory when the
//   main file's directory takes none), the same main file is rewritten from the first byte that
//   changes, cut to the new length and synced, and only then is NAME.tavek-new removed. If the
//   write-back fails part-way, or the process is killed during it, NAME.tavek-new stays with the
//   complete new contents (named in tempPath); rebuild_leftover finds it.
// Before the new contents are put in place the main file is looked at again: when its size or
// modification time changed since the rebuild began, the new contents are dropped
// (REBUILD_CHANGED). For the instant between that check and the rename, the main file gets a
// second name, NAME.tavek-old, which is dropped after the rename unless the replaced file shows a
// change since the check: then it stays, holding the other program's bytes (oldPath). Where the
// file system can exchange two names, the rename is such an exchange, and a file that another
// program put under the main file's name in that instant gets its name back (REBUILD_CHANGED),
// and so does one put under the temporary file's unique name (REBUILD_NO_TEMP).
//
// What the caller does: flush any stdio stream on mainFd and copyFd before the call (the layer
// reads the descriptors). After REBUILD_OK (and REBUILD_WRITE_BACK_ERROR) close the main file's
// stream and descriptor and open mainPath again: after a rename the old descriptor still reads
// the old contents, now nameless. After any other code the open main file is still the right one.
//
// progress gets the main file's offset reached at least once per blockSize bytes of data (a kernel
// copy at the default size takes steps of a few milliseconds instead, see copy_range) and after
// every hole (blockSize is clamped to 1..COPY_BLOCK_SIZE); while the copy file is read it gets the
// insertion offset. It is not called once the temporary file is complete: a write-back is never
// stopped half-way.
//
// By default the bytes are copied by the kernel (COPY_KERNEL), the method the commands V and I and
// their undo use, the write-back included: where the file system shares blocks, the part before
// the section is shared, and the part after it too when the shift (the section's length, or the
// copy file's) is a whole number of blocks; the rest goes through the buffer.

// Removes bytes start..end (both included) from the main file: the new contents are bytes
// 0..start-1 and end+1..the end. With end past the end the file is cut to start bytes; with start
// at or past the end it is rewritten unchanged.
RebuildResult rebuild_delete(int mainFd, const char *mainPath, std::int64_t start, std::int64_t end,
                             const ProgressFn &progress, std::size_t blockSize = COPY_BLOCK_SIZE,
                             CopyMethod method = COPY_KERNEL);

// Inserts the whole copy file in front of the main file's byte at start: the new contents are
// bytes 0..start-1, the copy file, then bytes start..the end; with start at or past the end the
// copy file is appended. The copy file is only read (it may be the main file itself).
RebuildResult rebuild_insert(int mainFd, const char *mainPath, int copyFd, std::int64_t start,
                             const ProgressFn &progress, std::size_t blockSize = COPY_BLOCK_SIZE,
                             CopyMethod method = COPY_KERNEL);

// For tests: when set, called with the main file's real path between the rebuild's last check of
// the main file and the rename that replaces it, so that a test can write to it in that instant.
extern void (*rebuild_before_rename)(const char *mainPath);

// Looks for the kept file of a write-back that did not finish, beside the main file or in the
// working directory. 0 with its name in kept when one is there, -1 when none is.
int rebuild_leftover(const char *mainPath, std::string &kept);
