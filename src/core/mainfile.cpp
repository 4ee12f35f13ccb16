// The main file's life: open, re-open, close, and reading and writing records at their offsets.
#include "core/mainfile.h"

#include "core/state.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct MainFile {
    int fd = -1;      // the open main file; -1 for none
    std::string name; // the name it was opened by, for re-opening
};

MainFile mainFile;

int open_descriptor(const std::string &name) {
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int main_file_open(const std::string &name) {
    const int fd = open_descriptor(name);
    if (fd < 0) return -1;
    main_file_close();
    mainFile.fd = fd;
    mainFile.name = name;
    return 0;
}

int main_file_reopen() {
    const std::string name = mainFile.name;
    main_file_close();
    const int fd = open_descriptor(name);
    if (fd < 0) return -1;
    mainFile.fd = fd;
    mainFile.name = name;
    return 0;
}

void main_file_close() {
    if (mainFile.fd >= 0) ::close(mainFile.fd);
    mainFile.fd = -1;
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

int main_file_read(std::int64_t offset, unsigned char *buffer, int size) {
    if (mainFile.fd < 0 || offset < 0 || size < 0) return -1;
    int got = 0;
    while (got < size) {
        const ssize_t n = ::pread(mainFile.fd, buffer + got, static_cast<std::size_t>(size - got),
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return got > 0 ? got : -1;
        if (n == 0) break;
        got += static_cast<int>(n);
    }
    return got;
}

int main_file_write(std::int64_t offset, const unsigned char *bytes, int count) {
    if (mainFile.fd < 0 || offset < 0 || count < 0) return -1;
    int done = 0;
    while (done < count) {
        const ssize_t n =
            ::pwrite(mainFile.fd, bytes + done, static_cast<std::size_t>(count - done),
                     static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<int>(n);
    }
    return 0;
}

int read_record(std::int64_t offset) {
    EditorState &ed = editor();
    ed.recordOffset = offset;
    const int n = main_file_read(offset, ed.recordBuffer, ed.recordSize);
    ed.recordLength = n > 0 ? n : 0;
    return ed.recordLength == 0 ? -1 : 0;
}
