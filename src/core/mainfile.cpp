// The main file's life: open, re-open, close, and reading and writing records at their offsets.
#include "core/mainfile.h"

#include "core/history.h"
#include "core/state.h"
#include "engine/fileio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct MainFileState {
    int fd = -1;         // the open main file; -1 for none
    int replacedFd = -1; // the file main_file_reopen replaced, until main_file_close_replaced

    bool writing = false;  // fd was opened for reading and writing
    bool viewOnly = false; // option R
    // Device and inode of fd, which the name must still lead to before every write.
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;

    // The bytes of the record in the editor's buffer as read_record read them, which W compares
    // with the file's bytes then (recordLength of them).
    unsigned char asRead[MAX_RECORD_SIZE] = {};
};

// The name the main file was opened by: the editor state's, which main_file_open sets.
const std::string &name() {
    return editor().mainFileName;
}

MainFileState mainFile;

// Opens the named file for paging by offset. The open never waits: a FIFO without a writer would
// block in open() until one came. A directory gives EISDIR; a file that pread cannot page (a FIFO,
// a terminal, anything without offsets) gives ESPIPE. The descriptor kept blocks again as usual.
int open_descriptor(const std::string &name, int flags) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    // A regular file under another program's lease answers so: an open that waits breaks the
    // lease, within the system's lease-break time.
    struct stat named {};
    if (fd < 0 && errno == EWOULDBLOCK && ::stat(name.c_str(), &named) == 0 &&
        S_ISREG(named.st_mode)) {
        do {
            fd = ::open(name.c_str(), flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) return -1;
    struct stat st {};
    int refused = 0;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        refused = EISDIR;
    } else {
        // A read of no bytes at an offset fails at once, without waiting, where offsets mean
        // nothing.
        unsigned char none = 0;
        if (::pread(fd, &none, 0, 0) < 0 && errno == ESPIPE) refused = ESPIPE;
    }
    if (refused == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) refused = errno;
    }
    if (refused != 0) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    return fd;
}

// Makes fd the main file's descriptor, opened for reading only, and notes which file it is.
void set_descriptor(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    mainFile.fd = fd;
    mainFile.dev = st.st_dev;
    mainFile.ino = st.st_ino;
    mainFile.writing = false;
}

void install(int fd) {
    main_file_close();
    set_descriptor(fd);
}

} // namespace

void main_file_set_view_only(bool viewOnly) {
    mainFile.viewOnly = viewOnly;
}

bool main_file_view_only() {
    return mainFile.viewOnly;
}

int main_file_open(const std::string &name) {
    const int fd = open_descriptor(name, O_RDONLY);
    if (fd < 0) return -1;
    install(fd);
    editor().mainFileName = name;
    return 0;
}

int main_file_reopen() {
    const int fd = open_descriptor(name(), O_RDONLY);
    if (fd < 0) {
        main_file_close();
        return -1;
    }
    // The replaced file is closed later: when a file that was renamed over goes, the system frees
    // all its blocks, which takes a while for a large file and need not delay the screen.
    main_file_close_replaced();
    mainFile.replacedFd = mainFile.fd;
    set_descriptor(fd);
    return 0;
}

void main_file_close_replaced() {
    if (mainFile.replacedFd >= 0) ::close(mainFile.replacedFd);
    mainFile.replacedFd = -1;
}

void main_file_close() {
    main_file_close_replaced();
    if (mainFile.fd >= 0) ::close(mainFile.fd);
    mainFile.fd = -1;
    mainFile.writing = false;
}

bool main_file_is_open() {
    return mainFile.fd >= 0;
}

int main_file_fd() {
    return mainFile.fd;
}

std::int64_t main_file_length() {
    if (mainFile.fd < 0) return 0;
    const off_t end = ::lseek(mainFile.fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<std::int64_t>(end);
}

bool main_file_may_write() {
    if (mainFile.fd < 0 || mainFile.viewOnly) return false;
    return mainFile.writing || ::faccessat(AT_FDCWD, name().c_str(), W_OK, AT_EACCESS) == 0;
}

bool main_file_replaced() {
    return mainFile.fd >= 0 && !file_name_leads_to(name().c_str(), mainFile.dev, mainFile.ino);
}

bool main_file_is(int fd) {
    return mainFile.fd >= 0 && fd >= 0 && same_file(fd, mainFile.fd);
}

int main_file_open_for_writing() {
    if (mainFile.fd < 0 || mainFile.viewOnly || main_file_replaced()) return -1;
    if (mainFile.writing) return 0;
    const int fd = open_descriptor(name(), O_RDWR);
    if (fd < 0) return -1;
    // The name may have come to mean another file since it was opened: never write that one.
    if (!same_file(fd, mainFile.fd)) {
        ::close(fd);
        return -1;
    }
    ::close(mainFile.fd);
    mainFile.fd = fd;
    mainFile.writing = true;
    return 0;
}

int main_file_read(std::int64_t offset, unsigned char *buffer, int size) {
    if (mainFile.fd < 0 || offset < 0 || size < 0) return -1;
    bool failed = false;
    const std::size_t got =
        file_read_at(mainFile.fd, buffer, static_cast<std::size_t>(size), offset, &failed);
    return failed && got == 0 ? -1 : static_cast<int>(got);
}

RecordWrite record_write_back(int fd, std::int64_t offset, const unsigned char *asRead,
                              unsigned char *record, int *length, int *written,
                              const RecordHook &beforeWrite) {
    *written = 0;
    const int n = *length;
    unsigned char disk[MAX_RECORD_SIZE];
    bool failed = false;
    const int got =
        static_cast<int>(file_read_at(fd, disk, static_cast<std::size_t>(n), offset, &failed));
    if (failed) return RECORD_WRITE_FAILED;
    if (got == n && std::memcmp(disk, asRead, static_cast<std::size_t>(n)) == 0) {
        if (beforeWrite != nullptr) beforeWrite(fd, offset, record, n);
        if (file_write_all(fd, record, static_cast<std::size_t>(n), offset) != 0)
            return RECORD_WRITE_FAILED;
        *written = n;
        return RECORD_WRITTEN;
    }
    // Another program wrote the record since it was read. A byte both changed, to different
    // values, cannot be decided here; the user's edits stay in the buffer for another look.
    for (int i = 0; i < n; ++i) {
        const bool edited = record[i] != asRead[i];
        if (edited && (i >= got || (disk[i] != asRead[i] && disk[i] != record[i])))
            return RECORD_CHANGED_ON_DISK;
    }
    if (beforeWrite != nullptr) {
        unsigned char merged[MAX_RECORD_SIZE];
        for (int i = 0; i < got; ++i)
            merged[i] = record[i] != asRead[i] ? record[i] : disk[i];
        beforeWrite(fd, offset, merged, got);
    }
    // Only the runs of edited bytes are written, so that the other program's bytes stay.
    for (int i = 0; i < n;) {
        if (record[i] == asRead[i]) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && record[end] != asRead[end])
            ++end;
        if (file_write_all(fd, record + i, static_cast<std::size_t>(end - i), offset + i) != 0)
            return RECORD_WRITE_FAILED;
        *written += end - i;
        i = end;
    }
    for (int i = 0; i < got; ++i)
        if (record[i] == asRead[i]) record[i] = disk[i];
    *length = got;
    return RECORD_MERGED;
}

RecordWrite write_record_back(int *written) {
    EditorState &ed = editor();
    *written = 0;
    if (main_file_open_for_writing() != 0) return RECORD_WRITE_FAILED;
    HistoryChange change;
    const RecordHook journal = [&change](int fd, std::int64_t offset, const unsigned char *bytes,
                                         int count) {
        change.write(fd, offset, bytes, static_cast<std::size_t>(count));
    };
    const RecordWrite rc = record_write_back(mainFile.fd, ed.recordOffset, mainFile.asRead,
                                             ed.recordBuffer, &ed.recordLength, written, journal);
    if (rc == RECORD_WRITTEN || rc == RECORD_MERGED) {
        change.commit(mainFile.fd);
        std::memcpy(mainFile.asRead, ed.recordBuffer, static_cast<std::size_t>(ed.recordLength));
    } else {
        change.fail(mainFile.fd);
    }
    return rc;
}

int read_record(std::int64_t offset) {
    EditorState &ed = editor();
    unsigned char buffer[MAX_RECORD_SIZE];
    const int n = main_file_read(offset, buffer, ed.recordSize);
    if (n <= 0) return -1;
    std::memcpy(ed.recordBuffer, buffer, static_cast<std::size_t>(n));
    std::memcpy(mainFile.asRead, buffer, static_cast<std::size_t>(n));
    ed.recordOffset = offset;
    ed.recordLength = n;
    ed.recordModified = false;
    return 0;
}

void drop_record_edits() {
    EditorState &ed = editor();
    std::memcpy(ed.recordBuffer, mainFile.asRead, static_cast<std::size_t>(ed.recordLength));
    ed.recordModified = false;
}

void forget_record(std::int64_t offset) {
    EditorState &ed = editor();
    ed.recordOffset = offset;
    ed.recordLength = 0;
    ed.recordModified = false;
}
