// The main file's life: open, re-open, close, and reading and writing records at their offsets.
#pragma once

#include <cstdint>
#include <string>

// Opens the named file as the main file. The new file is opened first; only when that works is
// the old one closed. 0, or -1 (with errno set) leaving the old main file as it was.
int main_file_open(const std::string &name);
// Opens the main file again by the name it was opened with, after a command replaced the file on
// disk. 0, or -1: there is no main file then.
int main_file_reopen();
void main_file_close();
bool main_file_is_open();
// The main file's descriptor, for the file layers that read it whole (scan, dump, rebuild); -1
// when none is open. Reads through it must use pread: its position belongs to nobody.
int main_file_fd();
// The length of the main file as the system reports it for the open file (a device's size for a
// block device); 0 when none is open.
std::int64_t main_file_length();

// Reads up to size bytes at offset; the count read (0 at or past the end), or -1 on a read error.
int main_file_read(std::int64_t offset, unsigned char *buffer, int size);
// Writes count bytes at offset, all of them or fail. 0, or -1.
int main_file_write(std::int64_t offset, const unsigned char *bytes, int count);

// Reads the record at offset into the editor state's record buffer: recordOffset becomes offset and
// recordLength the bytes read. 0 when at least one byte arrived, -1 when none did.
int read_record(std::int64_t offset);
