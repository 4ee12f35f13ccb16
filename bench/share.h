// The rebuilds on file systems that share blocks, measured on loop images the benchmark makes.
#pragma once

#include <string>

// V, I, G of each and M through the editor on a 1 GiB file on ext4, XFS (reflink) and Btrfs loop
// images, against dd with fsync, cp and the buffer copy on the same file system; each figure is
// printed with its aim and whether it is met. Needs root; a file system that cannot be had is
// named with the reason. only names one of them; empty: all three.
void bench_share(const std::string &only);
