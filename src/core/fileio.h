// Reading and writing file descriptors whole: going on after short transfers and interrupts.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to n bytes at offset with pread. The count read: fewer than n only at the end of the
// file or on a read error, which sets *failed when it is given.
std::size_t file_read_at(int fd, void *buffer, std::size_t n, std::int64_t offset,
                         bool *failed = nullptr);

// Writes all n bytes at offset with pwrite, or at the descriptor's position with write when offset
// is below 0. 0, or -1 when a write fails.
int file_write_all(int fd, const void *bytes, std::size_t n, std::int64_t offset = -1);
