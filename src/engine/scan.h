// The forward scan of a file for a byte sequence, without any screen work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/progress.h"

// Bytes read from the file at a time.
constexpr std::size_t SCAN_BLOCK_SIZE = std::size_t(1) << 20;
// The progress callback is called at least once per this many bytes read.
constexpr std::size_t SCAN_REPORT_SPAN = std::size_t(1) << 16;

// What is searched for and how it is compared.
struct ScanPattern {
    const unsigned char *seq; // the bytes searched for
    int length;               // bytes in seq; 0 or less finds nothing
    bool isHex;               // typed as hex bytes: compared exactly, whatever ignoreCase says
    bool ignoreCase;          // string compared with the ASCII letters of both sides folded
};

enum ScanOutcome { SCAN_MATCH, SCAN_END_OF_FILE, SCAN_ABORTED, SCAN_READ_ERROR };

struct ScanResult {
    ScanOutcome outcome;
    // SCAN_MATCH: the offset of the match's first byte. SCAN_READ_ERROR: the offset at which the
    // file could not be read. Otherwise the offset the scan reached: no offset from the start up
    // to it matched.
    std::int64_t offset;
};

// Finds the first offset p >= start at which the pattern occurs in fd, with the result the plain
// byte-by-byte scan gives: each byte of the window p..p+length-1 equals its sequence byte, or,
// for a string compared with case ignored, both have the same upper-case form, which folds only
// the letters 'a'..'z' ('A' and 'a' are equal, 0xC1 and 0xE1 are not). A match must lie wholly
// inside the file.
//
// Reads fd from start with pread, in blocks of blockSize bytes (tests shrink it); nothing is kept
// from an earlier call, so writes to the file between scans are seen. The holes of a sparse file,
// as lseek's SEEK_DATA and SEEK_HOLE report them, are stepped over where the sequence cannot
// match, which is wherever it holds a byte other than zero; the file offset of fd is left as it
// was. Without such reports (another file system, or fd not a regular file) every byte is read.
// progress, which may be empty, is called with the offset reached at least once per
// SCAN_REPORT_SPAN bytes read, and with the offset where reading goes on after each hole stepped
// over; when it returns true the scan stops with SCAN_ABORTED. A read error ends the scan with
// SCAN_READ_ERROR and the offset that could not be read, once the offsets whose window lies wholly
// in the bytes read before it were tested. One call of Scan::next on a new Scan.
ScanResult scan_forward(int fd, std::int64_t start, const ScanPattern &pat,
                        const ProgressFn &progress, std::size_t blockSize = SCAN_BLOCK_SIZE);

// A forward scan that goes on after each match: it keeps its matcher and the block it read, so
// that a translate resumes behind a replacement without reading the file again or building a new
// matcher. What next finds is what scan_forward from the same offset would find in the file as it
// is then, the bytes written through write and put included; the holes of a sparse file are
// stepped over and progress is reported as scan_forward does, counted over the whole scan.
class Scan {
  public:
    Scan(int fd, const ScanPattern &pat, ProgressFn progress,
         std::size_t blockSize = SCAN_BLOCK_SIZE);
    ~Scan(); // writes the bytes still gathered; flush first to learn whether that worked
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;

    // The first match at or after from. An offset inside the block goes on there; any other offset
    // (before the block, or beyond it) starts reading anew at from.
    ScanResult next(std::int64_t from);
    // Writes count bytes at offset into the file now and puts them into the block, so that it stays
    // equal to the file. 0, or -1 when the write failed.
    int write(std::int64_t offset, const unsigned char *bytes, std::size_t count);
    // Puts count bytes at offset into the block and gathers them with the others put there: they
    // are written together, with the bytes between as they were read, in one write before the
    // block moves on or a hole of the file enters it, before bytes put more than a page further
    // on, and at flush. Bytes that do not lie wholly in the block are written at once. 0, or -1
    // when a write made now failed.
    int put(std::int64_t offset, const unsigned char *bytes, std::size_t count);
    // The count bytes at offset as the block holds them (those put there included), or null when
    // they do not all lie in it. Valid until the next call of next, write or put.
    const unsigned char *held(std::int64_t offset, std::size_t count) const;
    // Writes the gathered bytes. 0, or -1 when this write or one made by next since the last flush
    // failed.
    int flush();
    // Asked before each write the scan makes to the file (one for each gathered run); when it says
    // false nothing is written and the write counts as failed. The caller checks there that the
    // file may still be written (its name still leads to it).
    void set_write_check(std::function<bool()> check);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// Upper-cases the ASCII letters 'a'..'z' of a string searched for with case ignored; all other
// bytes, those above 0x7F included, stay as they are.
void fold_search_string(unsigned char *seq, int length);
