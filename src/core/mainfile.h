// The main file's life: open, re-open, close, and reading and writing records at their offsets.
#pragma once

#include <cstdint>
#include <string>

// The main file is opened for reading only. It is opened for writing when a command first writes
// (and stays so), so that viewing never needs write access and a program that is shown can still
// be started.

// Option R: the main file is viewed and never written.
void main_file_set_view_only(bool viewOnly);

// Opens the named file as the main file; the name becomes the editor state's mainFileName. The new
// file is opened first; only when that works is the old one closed. 0, or -1 (with errno set; a
// directory gives EISDIR) leaving the old main file and its name as they were.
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
// Makes the main file ready for writing: opened for reading and writing (the same file, checked by
// device and inode). 0, or -1 when it is viewed only or cannot be written; nothing changes then.
int main_file_open_for_writing();

// Reads up to size bytes at offset; the count read (0 at or past the end), or -1 on a read error.
int main_file_read(std::int64_t offset, unsigned char *buffer, int size);
// Writes count bytes at offset, all of them or fail, opening the file for writing first when it
// is not yet. 0, or -1.
int main_file_write(std::int64_t offset, const unsigned char *bytes, int count);

// Reads the record at offset into the editor state's record buffer. When at least one byte
// arrives, the buffer, recordOffset and recordLength describe the new record and the result is 0.
// Otherwise nothing changes (the record on the screen, with its edits, stays the one W writes)
// and the result is -1.
int read_record(std::int64_t offset);
// Forgets the record in the buffer: after a new main file or a rebuild its bytes no longer belong
// to the file. recordLength becomes 0 and recordOffset the given offset, so that W writes nothing.
void forget_record(std::int64_t offset);
