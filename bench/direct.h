// Benchmarks that call the file logic directly, without the editor or a terminal in between.
#pragma once

#include <string>

// The print image of the file at path (in the page cache) written by dump_file to out + ".txt",
// with vector lines and with table lines, against the command xxd (empty: not run) writing the
// same file; medians of a few runs.
void bench_dump_direct(const std::string &path, const std::string &out, const std::string &xxd);

// rebuild_delete, rebuild_insert and copy_section, with the kernel's copy and with a buffer, on
// the file at path (1 GiB, in the page cache) and a copy file at copyPath, in forked children
// for their peak memory; each against dd copying as many bytes with fsync (ddFull of the whole
// file, ddPart of 512 MiB, in seconds).
void bench_sections_direct(const std::string &path, const std::string &copyPath, double ddFull,
                           double ddPart);
