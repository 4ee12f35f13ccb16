// A file with a block that cannot be read: three pages of the test's own memory, of which the
// middle one is not mapped, seen through /proc/<pid>/mem, where the file offset is the address.
// A read of the middle page fails with EIO, as a bad disk block does. The unit tests scan it and
// the screen tests give it to the editor as its main file.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace unreadable {

class Block {
  public:
    // The offsets are fixed, so that messages and positions can be written down in a test.
    static constexpr std::uintptr_t FIRST = 0x20000000; // the readable page before the hole
    static constexpr std::size_t PAGE = 4096;
    static constexpr std::uintptr_t HOLE = FIRST + PAGE;      // the page that cannot be read
    static constexpr std::uintptr_t AFTER = FIRST + 2 * PAGE; // the readable page after it

    Block() {
        if (::sysconf(_SC_PAGESIZE) != static_cast<long>(PAGE)) return;
        void *p = ::mmap(reinterpret_cast<void *>(FIRST), 3 * PAGE, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED) return;
        if (p != reinterpret_cast<void *>(FIRST) || ::munmap(at(HOLE), PAGE) != 0) {
            ::munmap(p, 3 * PAGE);
            return;
        }
        made_ = true;
    }
    ~Block() {
        if (!made_) return;
        ::munmap(at(FIRST), PAGE);
        ::munmap(at(AFTER), PAGE);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    // The memory exists and a process started by the test can read it through the file; when
    // not, the tests that need it are skipped.
    bool usable() const {
        if (!made_) return false;
        const std::string file = path();
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            char c;
            _exit(fd >= 0 && ::pread(fd, &c, 1, static_cast<off_t>(FIRST)) == 1 &&
                          ::pread(fd, &c, 1, static_cast<off_t>(HOLE)) < 0 && errno == EIO
                      ? 0
                      : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // The file: this process's memory.
    static std::string path() { return "/proc/" + std::to_string(::getpid()) + "/mem"; }

    // Puts bytes at a file offset of a readable page.
    void put(std::uintptr_t offset, std::string_view bytes) {
        std::memcpy(at(offset), bytes.data(), bytes.size());
    }
    std::string get(std::uintptr_t offset, std::size_t n) const { return {at(offset), n}; }

  private:
    static char *at(std::uintptr_t offset) { return reinterpret_cast<char *>(offset); }
    bool made_ = false;
};

} // namespace unreadable
