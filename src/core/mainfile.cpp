// The main file's life: open, re-open, close, and reading and writing records at their offsets.
#include "core/mainfile.h"

#include "core/fileio.h"
#include "core/state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct MainFile {
    int fd = -1;         // the open main file; -1 for none
    int replacedFd = -1; // the file main_file_reopen replaced, until main_file_close_replaced

    bool writing = false;  // fd was opened for reading and writing
    bool viewOnly = false; // option R
};

// The name the main file was opened by: the editor state's, which main_file_open sets.
const std::string &name() {
    return editor().mainFileName;
}

MainFile mainFile;

int open_descriptor(const std::string &name, int flags) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

bool same_file(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void install(int fd) {
    main_file_close();
    mainFile.fd = fd;
    mainFile.writing = false;
}

} // namespace

void main_file_set_view_only(bool viewOnly) {
    mainFile.viewOnly = viewOnly;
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
    mainFile.fd = fd;
    mainFile.writing = false;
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

int main_file_open_for_writing() {
    if (mainFile.fd < 0 || mainFile.viewOnly) return -1;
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

int main_file_write(std::int64_t offset, const unsigned char *bytes, int count) {
    if (offset < 0 || count < 0 || main_file_open_for_writing() != 0) return -1;
    return file_write_all(mainFile.fd, bytes, static_cast<std::size_t>(count), offset);
}

int read_record(std::int64_t offset) {
    EditorState &ed = editor();
    unsigned char buffer[MAX_RECORD_SIZE];
    const int n = main_file_read(offset, buffer, ed.recordSize);
    if (n <= 0) return -1;
    std::memcpy(ed.recordBuffer, buffer, static_cast<std::size_t>(n));
    ed.recordOffset = offset;
    ed.recordLength = n;
    ed.recordModified = false;
    return 0;
}

void forget_record(std::int64_t offset) {
    EditorState &ed = editor();
    ed.recordOffset = offset;
    ed.recordLength = 0;
    ed.recordModified = false;
}
