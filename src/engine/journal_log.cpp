// The undo journal's record log: framing, checksums, the torn tail, compaction and the lock.
//
// The journal file. Integers are little-endian; a payload's first byte is its type.
//
//   file    := "TAVEKJNL" header record*
//   record  := u32 size, u32 crc, payload[size]   crc: CRC-32 of the payload,
//                                                 1 <= size <= LOG_MAX_PAYLOAD
//   header  := a record whose payload is 'H', u16 version, u32 n, path[n]
//                                                 the layout of the history's payloads, and the
//                                                 real path of the main file the journal belongs to
//   'C' commit   i64 offset of this record        ends the records of one command
//
// All other payloads are the history's (engine/journal.cpp). Every command appends its records
// and ends them with one commit record, synced together by one fdatasync. A crash can leave any of
// the last command's records missing or torn, its commit among them, so at open a bad record
// (short, too long, wrong CRC, or zeros) ends the records: it is the torn tail of the last
// command, ignored and cut off at the next append, when at most one commit stands whole behind it
// and no whole record behind that. A second commit, or whole records behind one, were written
// after a sync the bad record was part of: that is damage, and the file is set aside as NAME.bad,
// never cut short silently.
//
// Where the log lives and who may use it:
// - The state directory's "tavek" folder is used only when it is a real directory (not a symbolic
//   link), owned by the effective user and writable by nobody else; it is opened with O_DIRECTORY
//   and O_NOFOLLOW and every file in it is opened relative to that descriptor, so a name changed
//   meanwhile cannot lead elsewhere.
// - The journal file is believed only when it is a regular file owned by the effective user, with
//   one link and mode 0600; any other file under its name is set aside, never written.
// - One session at a time: an exclusive flock on NAME.lock beside the journal, taken before the
//   journal is read and held to the end of the session (the kernel drops it when the process
//   dies). Compaction renames NAME.new over the journal and never touches the lock file; a NAME.new
//   left by a compaction that was interrupted is removed at the next open, under the lock.
#include "engine/journal_log.h"

#include "engine/fileio.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char MAGIC[8] = {'T', 'A', 'V', 'E', 'K', 'J', 'N', 'L'};
constexpr unsigned char HEADER = 'H';
constexpr unsigned char COMMIT = 'C';
constexpr std::size_t COMMIT_SIZE = 9; // payload of a commit
constexpr std::size_t READ_WINDOW = 2 * LOG_MAX_PAYLOAD + 2 * LOG_FRAME_HEAD;
constexpr std::size_t WRITE_BATCH = 1 << 20; // compaction writes the new file this much at a time
constexpr int LOCK_WAIT_MS = 500; // how long a lock held by another session is waited for
constexpr int LOCK_WAIT_STEP_MS = 5;

// CRC-32C (the Castagnoli polynomial, reflected), which x86-64 computes eight bytes an
// instruction; elsewhere eight bytes a step through eight tables: table k maps a byte to its
// remainder followed by k zero bytes, so that eight lookups do the work of eight byte steps.
constexpr std::uint32_t CRC32C_POLY = 0x82F63B78u;
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? CRC32C_POLY ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}
constexpr CrcTables CRC_TABLES = make_crc_tables();

std::uint32_t load_le32(const unsigned char *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::int64_t fd_length(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Whether a directory may be made in parent: root makes none in another user's directory. Root
// running with that user's HOME (as sudo -E does) must not leave a directory of its own, mode
// 0700, among the user's, where it would lock the user out.
bool may_make_in(const std::string &parent) {
    struct stat st;
    return ::geteuid() != 0 || (::stat(parent.c_str(), &st) == 0 && st.st_uid == 0);
}

// Makes the directory and any missing directory above it, each of mode 0700; true when dir is a
// directory then (a symbolic link to one counts: only the "tavek" folder must be a real one).
bool mkdir_private(const std::string &dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string parent = dir.substr(0, slash);
    if (!mkdir_private(parent) || !may_make_in(parent)) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Whether a file is the user's alone: owned by the effective user, one link, none of the group's
// or others' permission bits (and for a journal, exactly read and write for the owner).
bool private_file(const struct stat &st, mode_t mode) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
           (st.st_mode & 07777) == mode;
}

// Whether a whole commit record begins at pos: what tells damage from a torn tail.
bool commit_at(FileWindow &w, std::int64_t pos) {
    std::size_t got = 0;
    const unsigned char *p = w.get(pos, LOG_FRAME_HEAD + COMMIT_SIZE, &got);
    if (got != LOG_FRAME_HEAD + COMMIT_SIZE) return false;
    LogReader head(p, got);
    if (head.u32() != COMMIT_SIZE) return false;
    const std::uint32_t crc = head.u32();
    if (p[LOG_FRAME_HEAD] != COMMIT || log_crc(0, p + LOG_FRAME_HEAD, COMMIT_SIZE) != crc)
        return false;
    LogReader body(p + LOG_FRAME_HEAD + 1, 8);
    return body.i64() == pos;
}

// Whether a whole record of any kind begins at pos.
bool record_at(FileWindow &w, std::int64_t pos) {
    std::size_t got = 0;
    const unsigned char *p = w.get(pos, LOG_FRAME_HEAD, &got);
    if (got != LOG_FRAME_HEAD) return false;
    LogReader head(p, LOG_FRAME_HEAD);
    const std::uint32_t n = head.u32(), crc = head.u32();
    if (n == 0 || n > LOG_MAX_PAYLOAD) return false;
    p = w.get(pos + static_cast<std::int64_t>(LOG_FRAME_HEAD), n, &got);
    return got == n && log_crc(0, p, n) == crc;
}

// Whether the bad record at bad is the torn tail of the last command rather than damage (see the
// top of the file).
bool torn_tail(FileWindow &w, std::int64_t bad, std::int64_t size) {
    int commits = 0;
    for (std::int64_t q = bad + 1; q + static_cast<std::int64_t>(LOG_FRAME_HEAD) < size; ++q) {
        if (!commit_at(w, q)) continue;
        const std::int64_t behind = q + static_cast<std::int64_t>(LOG_FRAME_HEAD + COMMIT_SIZE);
        if (++commits > 1 || record_at(w, behind)) return false;
    }
    return true;
}

// The version of the header record whose frame begins at p (n bytes there), read without its
// checksum; -1 when the bytes are not shaped like a header.
int header_version(const unsigned char *p, std::size_t n) {
    LogReader head(p, n);
    const std::uint32_t size = head.u32();
    head.u32();
    if (!head.ok || size < 7 || size > LOG_MAX_PAYLOAD || n - LOG_FRAME_HEAD < size) return -1;
    LogReader in(p + LOG_FRAME_HEAD, size);
    if (in.u8() != HEADER) return -1;
    const int version = static_cast<int>(in.get(2));
    const std::uint32_t len = in.u32();
    in.skip(len);
    return in.done() ? version : -1;
}

std::string header_payload(int version, const std::string &realPath) {
    LogWriter o;
    o.u8(HEADER);
    o.u16(static_cast<unsigned>(version));
    o.u32(static_cast<std::uint32_t>(realPath.size()));
    o.bytes(reinterpret_cast<const unsigned char *>(realPath.data()), realPath.size());
    return o.s;
}

std::string commit_payload(std::int64_t pos) {
    LogWriter o;
    o.u8(COMMIT);
    o.i64(pos);
    return o.s;
}

} // namespace

JournalFd &JournalFd::operator=(JournalFd &&o) noexcept {
    if (this != &o) {
        if (fd >= 0) ::close(fd);
        fd = o.fd;
        o.fd = -1;
    }
    return *this;
}

JournalFd::~JournalFd() {
    if (fd >= 0) ::close(fd);
}

namespace {

std::uint32_t crc_tables(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    const CrcTables &t = CRC_TABLES;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = crc ^ load_le32(p), hi = load_le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p)
        crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t
crc_instructions(std::uint32_t crc, const unsigned char *p, std::size_t n) {
    std::uint64_t c = crc;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        c = __builtin_ia32_crc32di(c, v);
    }
    std::uint32_t c32 = static_cast<std::uint32_t>(c);
    for (; n > 0; --n, ++p)
        c32 = __builtin_ia32_crc32qi(c32, *p);
    return c32;
}

// Asked once; the CPU model is read first, as the initialiser may run before anything else.
const bool CRC_INSTRUCTIONS = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();
#endif

} // namespace

std::uint32_t log_crc(std::uint32_t crc, const unsigned char *p, std::size_t n) {
#if defined(__x86_64__)
    if (CRC_INSTRUCTIONS) return ~crc_instructions(~crc, p, n);
#endif
    return ~crc_tables(~crc, p, n);
}

void LogWriter::put(std::uint64_t v, int n) {
    char b[8];
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    s.append(b, static_cast<std::size_t>(n));
}

unsigned char *log_put_varint(unsigned char *p, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7)
        *p++ = static_cast<unsigned char>(v | 0x80);
    *p++ = static_cast<unsigned char>(v);
    return p;
}

void log_put_le32(unsigned char *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

std::string log_frame(std::string_view payload) {
    std::string f(LOG_FRAME_HEAD, '\0');
    f.append(payload);
    log_frame_head(reinterpret_cast<unsigned char *>(f.data()), payload.size());
    return f;
}

void log_frame_head(unsigned char *frame, std::size_t size) {
    log_put_le32(frame, static_cast<std::uint32_t>(size));
    log_put_le32(frame + 4, log_crc(0, frame + LOG_FRAME_HEAD, size));
}

const unsigned char *FileWindow::get(std::int64_t off, std::size_t n, std::size_t *got) {
    if (off < start_ ||
        off + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(len_)) {
        start_ = off;
        len_ = file_read_at(fd_, buf_.data(), buf_.size(), off, &failed_);
    }
    const std::size_t from = static_cast<std::size_t>(off - start_);
    if (from >= len_) {
        *got = 0;
        return buf_.data();
    }
    *got = std::min(n, len_ - from);
    return buf_.data() + from;
}

bool FileWindow::holds(std::int64_t off, const unsigned char *want, std::size_t n) {
    std::size_t got = 0;
    const unsigned char *p = get(off, n, &got);
    return got == n && (n == 0 || std::memcmp(p, want, n) == 0);
}

LogOpen JournalLog::open(const std::string &stateBase, const std::string &name,
                         const std::string &realPath, int version, bool create,
                         const Taker &taker) {
    close();
    name_ = name;
    realPath_ = realPath;
    version_ = version;
    LogOpen r = open_dir(stateBase, create);
    if (r == LogOpen::Ok) {
        path_ = dirPath_ + "/" + name_;
        struct stat st;
        // Without a journal there is nothing to read: G makes no lock file, no trace.
        if (!create && ::fstatat(dir_.fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            r = errno == ENOENT ? LogOpen::Missing : LogOpen::IoError;
    }
    if (r == LogOpen::Ok) r = lock();
    if (r == LogOpen::Ok) {
        ::unlinkat(dir_.fd, (name_ + ".new").c_str(), 0); // a compaction that was cut short
        r = open_file(create);
    }
    if (r == LogOpen::Ok) {
        if (preread_holds()) {
            headerEnd_ = preread_.headerEnd;
            end_ = preread_.end;
            fileSize_ = preread_.size;
            dirty_ = false;
            forget_preread();
            return LogOpen::Ok;
        }
        r = scan(taker);
    }
    forget_preread();
    if (r == LogOpen::Damaged || r == LogOpen::OtherVersion || r == LogOpen::Foreign ||
        r == LogOpen::NotPrivate)
        return set_aside(r, create, taker);
    if (r != LogOpen::Ok) close();
    return r;
}

bool JournalLog::preread(const std::string &stateBase, const std::string &name,
                         const std::string &realPath, int version, const Taker &taker) {
    close();
    forget_preread();
    name_ = name;
    realPath_ = realPath;
    version_ = version;
    bool ok = open_dir(stateBase, false) == LogOpen::Ok;
    struct stat st;
    if (ok) {
        const int fd = ::openat(dir_.fd, (name_ + ".lock").c_str(),
                                O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        lock_ = JournalFd(fd);
        ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
             st.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (ok) {
        const int fd =
            ::openat(dir_.fd, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        file_ = JournalFd(fd);
        ok = fd >= 0 && ::fstat(fd, &st) == 0 && private_file(st, 0600) &&
             scan(taker) == LogOpen::Ok;
    }
    if (ok) {
        preread_.valid = true;
        preread_.name = name_;
        preread_.realPath = realPath_;
        preread_.version = version_;
        preread_.dev = static_cast<std::uint64_t>(st.st_dev);
        preread_.ino = static_cast<std::uint64_t>(st.st_ino);
        preread_.size = static_cast<std::int64_t>(st.st_size);
        preread_.sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        preread_.nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        preread_.headerEnd = headerEnd_;
        preread_.end = end_;
    }
    close();
    return ok;
}

bool JournalLog::preread_holds() const {
    struct stat st;
    return preread_.valid && preread_.name == name_ && preread_.realPath == realPath_ &&
           preread_.version == version_ && ::fstat(file_.fd, &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == preread_.dev &&
           static_cast<std::uint64_t>(st.st_ino) == preread_.ino &&
           static_cast<std::int64_t>(st.st_size) == preread_.size &&
           static_cast<std::int64_t>(st.st_mtim.tv_sec) == preread_.sec &&
           static_cast<std::int64_t>(st.st_mtim.tv_nsec) == preread_.nsec;
}

LogOpen JournalLog::open_dir(const std::string &stateBase, bool create) {
    if (stateBase.empty() || stateBase[0] != '/') return LogOpen::Refused;
    dirPath_ = stateBase + "/tavek";
    if (create && !mkdir_private(dirPath_)) return LogOpen::IoError;
    const int fd = ::open(dirPath_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !create) return LogOpen::Missing;
        return errno == ELOOP || errno == ENOTDIR ? LogOpen::Refused : LogOpen::IoError;
    }
    dir_ = JournalFd(fd);
    // The descriptor's own status: what a symbolic link or a rename could not change since.
    struct stat st;
    if (::fstat(fd, &st) != 0) return LogOpen::IoError;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return LogOpen::Refused;
    return LogOpen::Ok;
}

LogOpen JournalLog::lock() {
    const std::string name = name_ + ".lock";
    const int fd = ::openat(dir_.fd, name.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return errno == ELOOP ? LogOpen::Refused : LogOpen::IoError;
    lock_ = JournalFd(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return LogOpen::IoError;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return LogOpen::Refused;
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600); // made under a narrower umask
    // Another session that opens the file holds the lock for as long as it reads the journal
    // ahead (a large one takes a tenth of a second): that is waited for; a session that holds it
    // for good is not.
    for (int waited = 0;; waited += LOCK_WAIT_STEP_MS) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LogOpen::Ok;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return LogOpen::IoError;
        if (waited >= LOCK_WAIT_MS) return LogOpen::Locked;
        ::usleep(LOCK_WAIT_STEP_MS * 1000);
    }
}

int JournalLog::create_file(const std::string &name) {
    const int fd =
        ::openat(dir_.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ::fchmod(fd, 0600); // whatever the umask took away: the owner must read and write it
    std::string bytes(MAGIC, sizeof MAGIC);
    bytes += log_frame(header_payload(version_, realPath_));
    if (file_write_all(fd, bytes.data(), bytes.size(), 0) != 0) {
        ::close(fd);
        ::unlinkat(dir_.fd, name.c_str(), 0);
        return -1;
    }
    return fd;
}

LogOpen JournalLog::open_file(bool create) {
    int fd = ::openat(dir_.fd, name_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            if (!create) return LogOpen::Missing;
            fd = create_file(name_);
            if (fd < 0) return LogOpen::IoError;
            file_ = JournalFd(fd);
            return LogOpen::Ok;
        }
        // A symbolic link, a directory, or a file this user may not open: not the user's journal.
        if (errno == ELOOP || errno == EISDIR || errno == EACCES || errno == EPERM ||
            errno == ENXIO || errno == EWOULDBLOCK)
            return LogOpen::NotPrivate;
        return LogOpen::IoError;
    }
    file_ = JournalFd(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return LogOpen::IoError;
    if (!private_file(st, 0600)) {
        file_ = JournalFd();
        return LogOpen::NotPrivate;
    }
    ::fcntl(fd, F_SETFL, O_RDWR);
    return LogOpen::Ok;
}

LogOpen JournalLog::scan(const Taker &taker) {
    taker.forget();
    dirty_ = false;
    const int fd = file_.fd;
    const std::int64_t size = fd_length(fd);
    if (size < 0) return LogOpen::IoError;
    fileSize_ = size;
    FileWindow w(fd, READ_WINDOW);
    std::size_t got = 0;
    const unsigned char *p = w.get(0, sizeof MAGIC, &got);
    if (w.failed()) return LogOpen::IoError;
    if (got != sizeof MAGIC || std::memcmp(p, MAGIC, sizeof MAGIC) != 0) return LogOpen::Foreign;
    std::int64_t pos = sizeof MAGIC;
    // The version comes first, whatever the checksum says: the checksum belongs to the version,
    // and a journal of another one is told as such.
    p = w.get(pos, LOG_FRAME_HEAD + LOG_MAX_PAYLOAD, &got);
    if (w.failed()) return LogOpen::IoError;
    if (const int v = header_version(p, got); v >= 0 && v != version_) return LogOpen::OtherVersion;
    bool header = false;
    for (;;) {
        p = w.get(pos, LOG_FRAME_HEAD, &got);
        bool bad = got != LOG_FRAME_HEAD;
        std::size_t n = 0;
        if (!bad) {
            LogReader head(p, LOG_FRAME_HEAD);
            n = head.u32();
            const std::uint32_t crc = head.u32();
            bad = n == 0 || n > LOG_MAX_PAYLOAD;
            if (!bad) {
                p = w.get(pos + static_cast<std::int64_t>(LOG_FRAME_HEAD), n, &got);
                bad = got != n || log_crc(0, p, n) != crc;
            }
        }
        if (w.failed()) return LogOpen::IoError;
        if (bad) {
            if (got == 0 && pos == size) break; // the clean end
            if (!header || !torn_tail(w, pos, size)) return LogOpen::Damaged;
            break; // a torn tail: ignored, cut off at the next append
        }
        const LogSpan span{pos, static_cast<std::uint32_t>(LOG_FRAME_HEAD + n)};
        if (!header) {
            LogReader in(p, n);
            if (in.u8() != HEADER) return LogOpen::Damaged;
            if (in.get(2) != static_cast<std::uint64_t>(version_)) return LogOpen::OtherVersion;
            const std::uint32_t len = in.u32();
            const std::size_t at = in.skip(len);
            if (!in.done()) return LogOpen::Damaged;
            if (std::string(reinterpret_cast<const char *>(p + at), len) != realPath_)
                return LogOpen::Foreign;
            header = true;
            headerEnd_ = pos + span.size;
        } else if (p[0] == COMMIT) {
            LogReader in(p, n);
            in.u8();
            if (in.i64() != pos || !in.done()) return LogOpen::Damaged;
        } else if (!taker.take(p, n, span)) {
            return LogOpen::Damaged;
        }
        pos += span.size;
    }
    end_ = pos;
    return LogOpen::Ok;
}

LogOpen JournalLog::set_aside(LogOpen why, bool create, const Taker &taker) {
    file_ = JournalFd();
    const std::string bad = name_ + ".bad";
    if (::renameat(dir_.fd, name_.c_str(), dir_.fd, bad.c_str()) != 0) {
        close();
        return LogOpen::IoError;
    }
    ::fsync(dir_.fd);
    if (!create) {
        close();
        return why;
    }
    const int fd = create_file(name_);
    if (fd < 0) {
        close();
        return LogOpen::IoError;
    }
    file_ = JournalFd(fd);
    if (scan(taker) != LogOpen::Ok) {
        close();
        return LogOpen::IoError;
    }
    return why;
}

void JournalLog::close() {
    file_ = JournalFd();
    lock_ = JournalFd(); // releases the lock
    dir_ = JournalFd();
    end_ = fileSize_ = headerEnd_ = 0;
    dirty_ = false;
}

LogOpen JournalLog::reread(const Taker &taker) {
    if (!is_open()) return LogOpen::IoError;
    return scan(taker);
}

bool JournalLog::append(const void *frames, std::size_t n) {
    if (!is_open()) return false;
    if (fileSize_ > end_) {
        if (::ftruncate(file_.fd, static_cast<off_t>(end_)) != 0) return false;
        fileSize_ = end_;
    }
    if (file_write_all(file_.fd, frames, n, end_) != 0) {
        if (::ftruncate(file_.fd, static_cast<off_t>(end_)) == 0) fileSize_ = end_;
        return false;
    }
    end_ += static_cast<std::int64_t>(n);
    fileSize_ = end_;
    dirty_ = true;
    return true;
}

bool JournalLog::append_payload(std::string_view payload) {
    const std::string f = log_frame(payload);
    return append(f.data(), f.size());
}

bool JournalLog::cut(std::int64_t pos) {
    if (!is_open() || pos < headerEnd_ || pos > end_) return false;
    if (::ftruncate(file_.fd, static_cast<off_t>(pos)) != 0) return false;
    end_ = fileSize_ = pos;
    dirty_ = true;
    return true;
}

bool JournalLog::commit() {
    if (!is_open()) return false;
    if (!dirty_) return true;
    // One sync for the command's records and the commit that ends them: after a crash the reader
    // tells their torn tail from damage.
    if (!append_payload(commit_payload(end_)) || ::fdatasync(file_.fd) != 0) return false;
    dirty_ = false;
    return true;
}

const unsigned char *JournalLog::read(LogSpan span, std::vector<unsigned char> &buf) const {
    if (!is_open() || span.size <= LOG_FRAME_HEAD || span.size > LOG_FRAME_HEAD + LOG_MAX_PAYLOAD)
        return nullptr;
    buf.resize(span.size);
    if (file_read_at(file_.fd, buf.data(), buf.size(), span.pos) != buf.size()) return nullptr;
    LogReader head(buf.data(), LOG_FRAME_HEAD);
    const std::uint32_t n = head.u32(), crc = head.u32();
    if (n != span.size - LOG_FRAME_HEAD || log_crc(0, buf.data() + LOG_FRAME_HEAD, n) != crc)
        return nullptr;
    return buf.data() + LOG_FRAME_HEAD;
}

bool JournalLog::rewrite(const std::vector<LogPiece> &pieces, const Taker &taker) {
    if (!is_open()) return false;
    const std::string fresh = name_ + ".new";
    ::unlinkat(dir_.fd, fresh.c_str(), 0);
    JournalFd out(create_file(fresh));
    if (out.fd < 0) return false;
    std::int64_t pos = fd_length(out.fd);
    std::string batch;
    std::vector<unsigned char> rec;
    auto flush = [&]() {
        if (file_write_all(out.fd, batch.data(), batch.size(), pos) != 0) return false;
        pos += static_cast<std::int64_t>(batch.size());
        batch.clear();
        return true;
    };
    bool ok = pos > 0;
    for (const LogPiece &piece : pieces) {
        if (!ok) break;
        if (piece.copy.size > 0) {
            ok = read(piece.copy, rec) != nullptr;
            if (ok) batch.append(reinterpret_cast<const char *>(rec.data()), rec.size());
        } else {
            batch += log_frame(piece.payload);
        }
        if (ok && batch.size() >= WRITE_BATCH) ok = flush();
    }
    const std::int64_t commitPos = pos + static_cast<std::int64_t>(batch.size());
    if (ok) batch += log_frame(commit_payload(commitPos));
    ok = ok && flush() && ::fsync(out.fd) == 0 &&
         ::renameat(dir_.fd, fresh.c_str(), dir_.fd, name_.c_str()) == 0;
    if (!ok) {
        ::unlinkat(dir_.fd, fresh.c_str(), 0);
        return false;
    }
    ::fsync(dir_.fd);
    file_ = std::move(out);
    return scan(taker) == LogOpen::Ok;
}

void JournalLog::remove() {
    if (!is_open()) return;
    ::unlinkat(dir_.fd, name_.c_str(), 0);
    file_ = JournalFd();
}
