// The copy file: opened by command O, closed by the next O and at shut-down.
#include "core/copyfile.h"

#include "core/fileio.h"
#include "core/state.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int copyFd = -1; // the open copy file; -1 for none

} // namespace

int copy_file_open(const std::string &name) {
    copy_file_close();
    do {
        copyFd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (copyFd < 0 && errno == EINTR);
    return copyFd < 0 ? -1 : 0;
}

void copy_file_close() {
    if (copyFd >= 0) ::close(copyFd);
    copyFd = -1;
}

bool copy_file_is_open() {
    return copyFd >= 0;
}

bool copy_file_replaced() {
    return copyFd >= 0 && !file_name_leads_to(editor().copyFileName.c_str(), copyFd);
}

int copy_file_fd() {
    return copyFd;
}
