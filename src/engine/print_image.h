// The print image of the main file or of one record: listings, pages and output, no screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "engine/progress.h"

constexpr int DUMP_PAGE_LINES = 60;     // print lines to a page
constexpr int DUMP_LINE_BYTES = 16;     // record positions shown on one data line
constexpr int DUMP_MAX_RECORD = 256;    // largest record size a listing accepts
constexpr int DUMP_NAME_MAX = 56;       // longest output file name the prompt takes
constexpr char DUMP_FORM_FEED = '\x0C'; // ends a print page
constexpr std::size_t DUMP_READ_SIZE = std::size_t(1) << 20;   // main file bytes read at a time
constexpr std::size_t DUMP_OUTPUT_SIZE = std::size_t(1) << 22; // output bytes gathered per write
constexpr std::size_t DUMP_OUTPUT_MIN = 2048; // smallest output buffer: a listing fits
constexpr int DUMP_WAIT_STEP_MS = 10; // how long a write that cannot go on waits between key checks

// The dump's own state for the run; never saved.
struct DumpState {
    std::string outputName;     // output file name as typed (at most DUMP_NAME_MAX); empty at start
    std::int16_t pageLines = 0; // lines used on the current page by current-record dumps
    std::int16_t recordDumps = 0; // current-record dumps since start-up or the last whole-file dump
    bool recordPageOpen = false;  // a current-record dump was written since then
};

enum DumpResult {
    DUMP_DONE,         // everything was written
    DUMP_ABORTED,      // stopped by the progress callback; the closing form feed is written
    DUMP_READ_FAILED,  // the main file could not be measured or read; what was read is listed
    DUMP_WRITE_FAILED, // a write to the output failed (a full disk, say): the print image is short
    DUMP_BAD_RECORD_SIZE, // the record size is outside 1..DUMP_MAX_RECORD; nothing was written
};

// Output to the print-image file, gathered in a buffer and written in large blocks. Once a write
// fails nothing more is written and every later call reports the failure. The destructor writes
// what is still held but cannot report a failure: call flush() to know.
//
// An output opened without blocking (a FIFO) that cannot take more bytes is waited for in steps
// of DUMP_WAIT_STEP_MS, and after each step progress, when given, is asked with the offset set by
// report_at whether to stop: then the write counts as failed and stopped() tells why. Without
// progress the wait lasts until the output takes the bytes.
class DumpOutput {
  public:
    explicit DumpOutput(int fd, std::size_t capacity = DUMP_OUTPUT_SIZE, ProgressFn progress = {});
    ~DumpOutput();
    DumpOutput(const DumpOutput &) = delete;
    DumpOutput &operator=(const DumpOutput &) = delete;

    // Appends len bytes; 0, or -1 once a write has failed.
    int put(const char *s, std::size_t len);
    int put(char c) { return put(&c, 1); }
    // Room for at least len bytes (len <= DUMP_OUTPUT_MIN), written out first if need be; null
    // once a write has failed. advance() then counts the bytes filled in.
    char *room(std::size_t len);
    void advance(std::size_t len) { used_ += len; }
    // Writes out everything held; 0, or -1 when a write failed now or earlier.
    int flush();
    bool failed() const { return failed_; }
    // The progress callback stopped a write that had to wait for the output.
    bool stopped() const { return stopped_; }
    // The offset that progress is told while a write waits.
    void report_at(std::int64_t offset) { reportAt_ = offset; }

  private:
    int write_out(const char *p, std::size_t n);

    int fd_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
    ProgressFn progress_;
    std::int64_t reportAt_ = 0;
    std::unique_ptr<char[]> buf_;
};

// The local time for the header lines. ctx is null or points to a DumpClock, which keeps the
// last conversion so that the clock is read for every header line but converted once a second.
struct DumpClock {
    std::time_t last = -1;
    std::tm local{};
};
using DumpClockFn = std::tm (*)(void *ctx);
std::tm dump_local_time(void *ctx);

// Writes one block listing: the header line, the overprinted column heading and the data lines of
// the block at offset with n valid bytes of recordSize (n is held to 0..recordSize), numbered
// blockNumber. fileName and fileLength are those of the main file; now gives the time and date.
// Returns the print lines written after the header line (data lines + 1), or -1 when a write
// failed or recordSize is outside 1..DUMP_MAX_RECORD.
int dump_block_listing(DumpOutput &out, std::int64_t offset, const unsigned char *bytes, int n,
                       int recordSize, std::int64_t blockNumber, const char *fileName,
                       std::int64_t fileLength, const std::tm &now);

// The whole-file dump: lists every block of the main file in, read with pread from offset 0 in
// runs of about readSize bytes (whole records), in pages, and appends it to out. The file's length
// is taken once, at the start: the dump lists that many bytes and never reads past them, so it
// ends also when out is the main file itself and grows with every listing. The caller's stream
// position and record buffer are not touched. clock is called for each header line (null:
// dump_local_time); progress, which may be empty, is called with the offset of each block before
// it is listed, and when it returns true the dump ends after that block with its closing form
// feed (DUMP_ABORTED). It is also asked while a write waits for out (see DumpOutput); a stop
// there ends the dump at once, without the form feed (DUMP_ABORTED).
DumpResult dump_file(DumpState &state, int out, int in, const char *fileName, int recordSize,
                     DumpClockFn clock, void *clockCtx, const ProgressFn &progress,
                     std::size_t readSize = DUMP_READ_SIZE,
                     std::size_t outputSize = DUMP_OUTPUT_SIZE);

// The current-record dump: lists the record at recordOffset from the caller's bytes, n of them
// valid, keeping the page of current-record dumps in state, and appends it to out. progress, which
// may be empty, is asked while a write waits for out; a stop there gives DUMP_ABORTED.
DumpResult dump_record(DumpState &state, int out, const unsigned char *bytes, int n, int recordSize,
                       std::int64_t recordOffset, const char *fileName, std::int64_t fileLength,
                       const std::tm &now, const ProgressFn &progress = {});

// Chooses how data lines full of bytes are formatted: with vector instructions when wanted and
// the processor has them (the default), else from byte tables alone; the output is the same.
// Returns whether vector instructions are used from now on. For tests and measurements.
bool dump_use_vector(bool wanted);

// Opens the print-image file by name for appending, creating it when missing; the descriptor, or
// -1 when it cannot be opened (an empty name included). The open never waits: a FIFO that nobody
// reads cannot be opened. Writes to a regular file block as usual; other outputs (a FIFO, a
// terminal) stay non-blocking, so that a write they cannot take waits in DumpOutput, where a key
// can stop it.
int dump_open_output(const char *name);
// Closes what dump_open_output opened; 0, or -1 when the close reports an error.
int dump_close_output(int fd);
