// Reading and writing file descriptors whole: going on after short transfers and interrupts;
// whether a name still leads to an open file; the names of files and directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

// Reads up to n bytes at offset with pread. The count read: fewer than n only at the end of the
// file or on a read error, which sets *failed when it is given. A read that would reach past the
// largest offset (2^63 - 1) reads what lies before it.
std::size_t file_read_at(int fd, void *buffer, std::size_t n, std::int64_t offset,
                         bool *failed = nullptr);

// Writes all n bytes at offset with pwrite, or at the descriptor's position with write when offset
// is below 0. 0, or -1 when a write fails.
int file_write_all(int fd, const void *bytes, std::size_t n, std::int64_t offset = -1);

// Whether the name (symbolic links followed) leads to the file open as fd: the same device and
// inode. False when it leads to none, or when fd is not open.
bool file_name_leads_to(const char *name, int fd);
// The same against a file's device and inode noted before (from fstat), for checks before every
// write: only the name is looked up, asking for nothing but its inode.
bool file_name_leads_to(const char *name, std::uint64_t dev, std::uint64_t ino);

// Whether two status records describe the same file: the same device and inode.
bool same_file(const struct stat &a, const struct stat &b);
// Whether two descriptors have the same file open; false when either is not open.
bool same_file(int a, int b);

// The name of name inside dir: exactly one '/' between them.
std::string join(const std::string &dir, const std::string &name);
// Puts the directory's entries on the disk, so that a name just made, renamed or removed there
// survives a crash. Nothing when the directory cannot be opened.
void sync_dir(const std::string &dir);
