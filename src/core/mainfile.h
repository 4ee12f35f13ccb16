// The main file's life: open, re-open, close, and reading and writing records at their offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The main file is opened for reading only. It is opened for writing when a command first writes
// (and stays so), so that viewing never needs write access and a program that is shown can still
// be started.

// Option R: the main file is viewed and never written.
void main_file_set_view_only(bool viewOnly);
bool main_file_view_only();

// Opens the named file as the main file; the name becomes the editor state's mainFileName. The new
// file is opened first, without waiting (a FIFO without a writer); only when that works is the
// old one closed. 0, or -1 (with errno set; a directory gives EISDIR, a file that cannot be read
// at an offset, such as a FIFO or a terminal, ESPIPE) leaving the old main file and its name as
// they were.
int main_file_open(const std::string &name);
// Opens the main file again by the name it was opened with, after a command replaced the file on
// disk. 0, or -1: there is no main file then. The old descriptor stays open until
// main_file_close_replaced (or the next re-open or close), so that the caller can show the result
// first: closing a large file that was replaced frees its blocks, which takes a while.
int main_file_reopen();
void main_file_close_replaced();

void main_file_close();
bool main_file_is_open();
// The main file's descriptor, for the file layers that read it whole (scan, dump, rebuild); -1
// when none is open. Reads through it must use pread: its position belongs to nobody.
int main_file_fd();
// The length of the main file as the system reports it for the open file (a device's size for a
// block device); 0 when none is open.
std::int64_t main_file_length();

// Whether a writing command can write the main file: not viewed only, and writable by this user.
bool main_file_may_write();
// Whether the main file's name no longer leads to the open file (device and inode of the name
// against those of the descriptor): another program renamed a new file over it, as editors do,
// or removed it. Bytes written now would go to a file nobody can reach. False when none is open.
bool main_file_replaced();
// Whether fd is the open main file, by device and inode (also through another name or a link).
bool main_file_is(int fd);
// Makes the main file ready for writing: opened for reading and writing (the same file, checked by
// device and inode) and still the file its name leads to. 0, or -1 when it is viewed only, cannot
// be written or was replaced; nothing changes then.
int main_file_open_for_writing();

// Reads up to size bytes at offset; the count read (0 at or past the end), or -1 on a read error.
int main_file_read(std::int64_t offset, unsigned char *buffer, int size);

enum RecordWrite {
    RECORD_WRITTEN = 0,     // the whole record is in the file
    RECORD_MERGED,          // only the bytes the user changed were written (others changed on disk)
    RECORD_WRITE_FAILED,    // the record could not be read back or written; part may be written
    RECORD_CHANGED_ON_DISK, // a byte the user changed was changed on disk too: nothing written
};

// Writes a record back at offset into fd, whose bytes there were asRead when the record was read
// and are to become record (both length bytes). When the file still holds asRead, the whole record
// is written. When another program changed some of those bytes since, only the bytes the user
// changed (record against asRead) are written, and record takes the file's new bytes elsewhere, so
// that it holds what the file now does; when the file ends early, *length shrinks to its end. But
// when a byte the user changed was also changed on disk to another value, or lies past the file's
// new end, nothing is written. *written gets the count of bytes written.
// beforeWrite, when given, is called once before the first byte is written, with the bytes the
// record will hold in the file afterwards (the merged ones after another program's writes).
using RecordHook =
    std::function<void(int fd, std::int64_t offset, const unsigned char *bytes, int count)>;
RecordWrite record_write_back(int fd, std::int64_t offset, const unsigned char *asRead,
                              unsigned char *record, int *length, int *written,
                              const RecordHook &beforeWrite = nullptr);
// W: writes the record buffer back to the main file at recordOffset by record_write_back, against
// the bytes read_record read; afterwards those are the bytes the file holds. RECORD_WRITE_FAILED,
// writing nothing, when the main file cannot be written now (viewed only, read-only, replaced).
// The write is recorded in the undo journal before it is made, and committed once it is; a write
// that fails part-way is rolled back (the old bytes written back) or recorded as far as it went.
RecordWrite write_record_back(int *written);

// Reads the record at offset into the editor state's record buffer, keeping a copy of the bytes as
// read for write_record_back. When at least one byte arrives, the buffer, recordOffset and
// recordLength describe the new record and the result is 0.
// Otherwise nothing changes (the record on the screen, with its edits, stays the one W writes)
// and the result is -1.
int read_record(std::int64_t offset);
// Forgets the record in the buffer: after a new main file or a rebuild its bytes no longer belong
// to the file. recordLength becomes 0 and recordOffset the given offset, so that W writes nothing.
void forget_record(std::int64_t offset);
// Drops the edits of the record in the buffer: its bytes become again those the file held when it
// was read (or when W last wrote it), and recordModified is cleared.
void drop_record_edits();
