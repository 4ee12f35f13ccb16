// The forward scan of a file for a byte sequence, without any screen work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/progress.h"

// Bytes read from the file at a time.
constexpr std::size_t SCAN_BLOCK_SIZE = std::size_t(1) << 20;
// The progress callback is called at least once per this many bytes scanned.
constexpr std::size_t SCAN_REPORT_SPAN = std::size_t(1) << 16;

// What is searched for and how it is compared.
struct ScanPattern {
    const unsigned char *seq; // the bytes searched for
    int length;               // bytes in seq; 0 or less finds nothing
    bool isHex;               // typed as hex bytes: compared exactly, whatever ignoreCase says
    bool ignoreCase;          // string compared with the file's lower-case ASCII letters upper-cased
};

enum ScanOutcome { SCAN_MATCH, SCAN_END_OF_FILE, SCAN_ABORTED };

struct ScanResult {
    ScanOutcome outcome;
    // SCAN_MATCH: the offset of the match's first byte. Otherwise the offset the scan reached:
    // no offset from the start up to it matched.
    std::int64_t offset;
};

// Finds the first offset p >= start at which the pattern occurs in f, with the result the plain
// byte-by-byte scan gives: the file byte at p equals seq[0], or (string, case ignored) it is a
// lower-case letter whose upper-case letter equals seq[0]; each following byte equals the
// sequence byte, after upper-casing the file's lower-case letters when a string is compared with
// case ignored. So a stored lower-case letter after the first byte never matches while case is
// ignored. A match must lie wholly inside the file.
//
// Reads fd from start with pread, in blocks of blockSize bytes (tests shrink it); nothing is kept
// from an earlier call, so writes to the file between scans are seen. progress, which may be null,
// is called with the offset reached at least once per SCAN_REPORT_SPAN bytes; when it returns true
// the scan stops with SCAN_ABORTED. A read error ends the scan like the end of the file.
ScanResult scan_forward(int fd, std::int64_t start, const ScanPattern &pat, ProgressFn progress,
                        void *ctx, std::size_t blockSize = SCAN_BLOCK_SIZE);

// Upper-cases the ASCII letters 'a'..'z' of a string searched for with case ignored; all other
// bytes, those above 0x7F included, stay as they are.
void fold_search_string(unsigned char *seq, int length);
