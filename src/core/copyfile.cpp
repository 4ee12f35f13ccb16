// The copy file: opened by command O, closed by the next O and at shut-down.
#include "core/copyfile.h"

#include "engine/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int copyFd = -1;          // the open copy file; -1 for none
std::string copyFileName; // its name as typed; empty while none is open

} // namespace

int copy_file_open(const std::string &name) {
    const std::string opened = name; // name may be copy_file_name() itself, which the close empties
    copy_file_close();
    do {
        copyFd = ::open(opened.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (copyFd < 0 && errno == EINTR);
    if (copyFd < 0) return -1;
    copyFileName = opened;
    return 0;
}

void copy_file_close() {
    if (copyFd >= 0) ::close(copyFd);
    copyFd = -1;
    copyFileName.clear();
}

const std::string &copy_file_name() {
    return copyFileName;
}

bool copy_file_is_open() {
    return copyFd >= 0;
}

bool copy_file_replaced() {
    return copyFd >= 0 && !file_name_leads_to(copyFileName.c_str(), copyFd);
}

int copy_file_fd() {
    return copyFd;
}
