// The undo journal's record log: checksummed records appended to one file in the user's private
// state directory, held by one session at a time. What the records say is the history's
// (engine/journal.h); the log frames them, finds a torn tail, compacts and locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A descriptor closed when it goes out of scope.
struct JournalFd {
    int fd = -1;
    JournalFd() = default;
    explicit JournalFd(int f) : fd(f) {}
    JournalFd(JournalFd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    JournalFd &operator=(JournalFd &&o) noexcept;
    JournalFd(const JournalFd &) = delete;
    JournalFd &operator=(const JournalFd &) = delete;
    ~JournalFd();
};

// Where a record lies in the journal file.
struct LogSpan {
    std::int64_t pos = 0;   // offset of the record's frame
    std::uint32_t size = 0; // the whole frame: its head and its payload
};

constexpr std::size_t LOG_FRAME_HEAD = 8;                    // u32 size, u32 crc
constexpr std::size_t LOG_DATA_CHUNK = 1 << 20;              // the bulk bytes of one record at most
constexpr std::size_t LOG_MAX_PAYLOAD = LOG_DATA_CHUNK + 64; // a record's payload at most

// CRC-32 (the polynomial of zip and PNG) of n bytes, going on from crc (0 to start).
std::uint32_t log_crc(std::uint32_t crc, const unsigned char *p, std::size_t n);

// A payload being built; integers are little-endian.
struct LogWriter {
    std::string s;
    void u8(unsigned v) { s.push_back(static_cast<char>(v & 0xFF)); }
    void u16(unsigned v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
    void bytes(const unsigned char *p, std::size_t n) {
        s.append(reinterpret_cast<const char *>(p), n);
    }
    void put(std::uint64_t v, int n);
};

// A payload being read; any read past its end clears ok and gives zeros.
struct LogReader {
    const unsigned char *p;
    std::size_t n;
    std::size_t at = 0;
    bool ok = true;
    LogReader(const unsigned char *b, std::size_t len) : p(b), n(len) {}
    bool has(std::size_t k) {
        if (ok && n - at >= k) return true;
        ok = false;
        return false;
    }
    std::uint64_t get(int k) {
        if (!has(static_cast<std::size_t>(k))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < k; ++i)
            v |= static_cast<std::uint64_t>(p[at + static_cast<std::size_t>(i)]) << (8 * i);
        at += static_cast<std::size_t>(k);
        return v;
    }
    unsigned u8() { return static_cast<unsigned>(get(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
    std::uint64_t u64() { return get(8); }
    std::int64_t i64() { return static_cast<std::int64_t>(get(8)); }
    // A varint (7 bits a byte, low bits first, the top bit set on all but the last) of at most 64
    // bits; a longer one, or one cut off, clears ok.
    std::uint64_t varint() {
        if (ok && at < n && p[at] < 0x80) return p[at++]; // one byte, as most are
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!has(1)) return 0;
            const unsigned b = p[at++];
            if (shift == 63 && b > 1) break;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return v;
        }
        ok = false;
        return 0;
    }
    // Skips k bytes; where they began, or 0 when they are not all there.
    std::size_t skip(std::size_t k) {
        if (!has(k)) return 0;
        const std::size_t from = at;
        at += k;
        return from;
    }
    bool done() const { return ok && at == n; }
};

// Writes v as a varint at p (10 bytes at most); where it ends.
unsigned char *log_put_varint(unsigned char *p, std::uint64_t v);
void log_put_le32(unsigned char *p, std::uint32_t v);

// The frame of a payload: its head, then the payload.
std::string log_frame(std::string_view payload);
// Fills in the head of a frame whose payload of size bytes already follows it.
void log_frame_head(unsigned char *frame, std::size_t size);

// A window of a file read in large blocks, for reading many small pieces in rising order.
class FileWindow {
  public:
    FileWindow(int fd, std::size_t size) : fd_(fd), buf_(size) {}
    // Up to n bytes at off (n at most the window's size); *got says how many the file has.
    const unsigned char *get(std::int64_t off, std::size_t n, std::size_t *got);
    // Whether the n bytes at off are exactly want.
    bool holds(std::int64_t off, const unsigned char *want, std::size_t n);
    bool failed() const { return failed_; } // a read failed
    std::size_t size() const { return buf_.size(); }

  private:
    int fd_;
    std::vector<unsigned char> buf_;
    std::int64_t start_ = 0;
    std::size_t len_ = 0;
    bool failed_ = false;
};

// How opening the log went. Damaged, OtherVersion, Foreign and NotPrivate mean the journal file
// was set aside (renamed NAME.bad); a fresh one is open then if one was to be made.
enum class LogOpen {
    Ok,           // open and locked, its records read
    Missing,      // no journal file (and none was to be made): nothing was made or locked
    Locked,       // another session holds the journal
    Refused,      // the state directory or the lock file is not the user's alone: no journal
    Damaged,      // a record makes no sense, or damage lies before the last command's records
    OtherVersion, // written in another version of the format
    Foreign,      // not a journal, or the journal of another file
    NotPrivate,   // not a regular file of the user's alone (owner, one link, mode 0600)
    IoError,      // the directory or the file could not be made, read or written
};

// One piece of a compacted journal: a record copied from the old file (copy.size > 0) or a new
// payload.
struct LogPiece {
    LogSpan copy;
    std::string payload;
};

// The log of one main file's journal: NAME in the state directory's "tavek" folder, locked through
// NAME.lock beside it (which compaction never replaces) from open to close.
class JournalLog {
  public:
    // What the history makes of the records: forget is called before they are read from the
    // start, take with each record after the header (its payload, and where it lies), saying false
    // when the record makes no sense there, which makes the journal damaged.
    struct Taker {
        std::function<void()> forget;
        std::function<bool(const unsigned char *payload, std::size_t size, LogSpan span)> take;
    };

    JournalLog() = default;
    JournalLog(const JournalLog &) = delete;
    JournalLog &operator=(const JournalLog &) = delete;

    // Opens the journal named name of the main file realPath in stateBase's "tavek" folder,
    // taking its lock, and hands every record after the header to take. With create, the folders
    // (mode 0700) and the file (mode 0600) are made when missing, and a file set aside is replaced
    // by a fresh one. See LogOpen.
    LogOpen open(const std::string &stateBase, const std::string &name, const std::string &realPath,
                 int version, bool create, const Taker &taker);
    // Closes the file and releases the lock (what preread read stays for open).
    void close();
    // Reads the journal ahead of its first use, making nothing: only a journal with its lock file
    // that no session holds (the lock is held for the read and let go). open then keeps what was
    // read when the journal file is still the same file, of the same size and modification time:
    // every session that writes it changes one of them. false when nothing was read.
    bool preread(const std::string &stateBase, const std::string &name, const std::string &realPath,
                 int version, const Taker &taker);
    void forget_preread() { preread_ = Preread(); }
    bool is_open() const { return file_.fd >= 0; }
    // Reads the records again from the start (the caller cleared what take built).
    LogOpen reread(const Taker &taker);

    // Appends whole frames with one write at the end (cutting off a torn tail first). false on a
    // failed write, which leaves the end where it was.
    bool append(const void *frames, std::size_t n);
    bool append_payload(std::string_view payload);
    // Cuts the log back to pos, a record boundary at or before the end.
    bool cut(std::int64_t pos);
    // Ends the records appended since the last commit with a commit record and syncs them all
    // with one fdatasync. true when nothing was appended.
    bool commit();
    // Reads the record at span, checked against its CRC: its payload, or null.
    const unsigned char *read(LogSpan span, std::vector<unsigned char> &buf) const;
    // Writes a new journal file from the pieces, syncs it, renames it over the journal and reads
    // it with take. false when it could not be made (the old journal stays).
    bool rewrite(const std::vector<LogPiece> &pieces, const Taker &taker);
    // Removes the journal file; the lock stays held until close.
    void remove();

    std::int64_t end() const { return end_; }         // end of the whole records
    std::int64_t start() const { return headerEnd_; } // where the records after the header begin
    const std::string &path() const { return path_; } // the journal file's full name
    const std::string &dir_path() const { return dirPath_; }
    int dir_fd() const { return dir_.fd; } // the state directory's "tavek" folder

  private:
    LogOpen open_dir(const std::string &stateBase, bool create);
    LogOpen lock();
    LogOpen open_file(bool create);
    LogOpen scan(const Taker &taker);
    LogOpen set_aside(LogOpen why, bool create, const Taker &taker);
    int create_file(const std::string &name);

    bool preread_holds() const;

    // What preread read: the journal file's status and where its records end.
    struct Preread {
        bool valid = false;
        std::string name, realPath;
        int version = 0;
        std::uint64_t dev = 0, ino = 0;
        std::int64_t size = 0, sec = 0, nsec = 0;
        std::int64_t headerEnd = 0, end = 0;
    } preread_;
    JournalFd dir_, lock_, file_;
    std::string dirPath_, name_, path_, realPath_;
    int version_ = 0;
    std::int64_t headerEnd_ = 0, end_ = 0, fileSize_ = 0;
    bool dirty_ = false; // appended since the last commit
};
