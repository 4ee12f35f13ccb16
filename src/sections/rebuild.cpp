// Rebuilding the main file without a section or with the copy file inserted, never losing it.
#include "sections/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One run of bytes of the new contents, taken from the main file or the copy file.
struct Piece {
    int fd;
    std::int64_t offset;
    std::int64_t count;
    bool fromCopy;
};

// A temporary file being written: closed, and removed unless kept, when it goes out of scope.
struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

// The main file as found before the rebuild.
struct MainFile {
    struct stat st;     // what its descriptor shows
    std::string target; // the real path, symbolic links resolved
};

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string dir_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string join(const std::string &dir, const char *name) {
    std::string path = dir;
    if (path.back() != '/') path += '/';
    return path += name;
}

// Checks the main file: a regular file, its descriptor and its name leading to the same file.
RebuildCode main_find(int mainFd, const char *mainPath, MainFile &m) {
    if (::fstat(mainFd, &m.st) != 0) return REBUILD_MAIN_ERROR;
    if (!S_ISREG(m.st.st_mode)) return REBUILD_NOT_REGULAR;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(mainPath, nullptr), &std::free);
    if (!real) return REBUILD_MAIN_ERROR;
    struct stat named;
    // Replacing a file that is not the one read would lose the file that the name leads to now.
    if (::stat(real.get(), &named) != 0 || !same_file(named, m.st)) return REBUILD_MAIN_ERROR;
    m.target = real.get();
    return REBUILD_OK;
}

// Makes the empty temporary file at path, open for reading and writing; -1 when it cannot be
// made there. A leftover of that name is removed first, but never the main or the copy file.
int temp_create(const std::string &path, const struct stat &mainSt, int copyFd) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || same_file(st, mainSt)) return -1;
        struct stat copySt;
        if (copyFd >= 0 && ::fstat(copyFd, &copySt) == 0 && same_file(st, copySt)) return -1;
        if (::unlink(path.c_str()) != 0) return -1;
    }
    // O_EXCL and O_NOFOLLOW: a link planted under the name in between is not followed.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Gives the file the main file's owner and group, or as much of them as the process may give.
void temp_own(int fd, const struct stat &st) {
    if (::fchown(fd, st.st_uid, st.st_gid) == 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0) return;
}

void sync_dir(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

RebuildCode rebuild_code(CopyCode c, bool fromCopy) {
    switch (c) {
    case COPY_OK:
        return REBUILD_OK;
    case COPY_ABORTED:
        return REBUILD_ABORTED;
    case COPY_WRITE_ERROR:
        return REBUILD_WRITE_ERROR;
    case COPY_SEEK_ERROR:
    case COPY_READ_ERROR:
        break;
    }
    return fromCopy ? REBUILD_COPY_ERROR : REBUILD_MAIN_ERROR;
}

// Progress while the copy file is read: the main file's offset stays where the insertion is.
struct FixedReport {
    ProgressFn progress;
    void *ctx;
    std::int64_t offset;
};

bool report_fixed(void *p, std::int64_t) {
    const FixedReport *r = static_cast<const FixedReport *>(p);
    return r->progress(r->ctx, r->offset);
}

enum WriteBack { WRITE_BACK_DONE, WRITE_BACK_NOT_STARTED, WRITE_BACK_FAILED };

// Writes the complete temporary file back into the main file from offset from on, then cuts the
// main file to length and syncs it. Nothing is changed when the main file cannot be opened.
WriteBack write_back(const MainFile &m, int tempFd, std::int64_t from, std::int64_t length,
                     std::size_t blockSize, CopyMethod method) {
    const int fd = ::open(m.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return WRITE_BACK_NOT_STARTED;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !same_file(st, m.st)) {
        ::close(fd);
        return WRITE_BACK_NOT_STARTED;
    }
    bool ok = copy_range(tempFd, from, fd, from, length - from, nullptr, nullptr, blockSize,
                         method) == COPY_OK;
    ok = ok && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok ? WRITE_BACK_DONE : WRITE_BACK_FAILED;
}

// Writes the pieces into a temporary file and puts it in the main file's place. changeFrom is
// the first offset at which the new contents may differ from the old.
RebuildResult rebuild_run(const MainFile &m, const char *tempName, int copyFd, const Piece *pieces,
                          int pieceCount, std::int64_t changeFrom, ProgressFn progress, void *ctx,
                          std::size_t blockSize, CopyMethod method) {
    RebuildResult res;
    std::int64_t length = 0;
    for (int i = 0; i < pieceCount; ++i)
        length += pieces[i].count;

    // Beside the main file, so that a rename puts the new file in place; a file with several
    // names is written back, so that every name keeps it.
    bool writeBack = m.st.st_nlink > 1;
    TempFile temp;
    temp.path = join(dir_of(m.target), tempName);
    temp.fd = temp_create(temp.path, m.st, copyFd);
    if (temp.fd < 0) {
        // The directory takes no new file: write back from a temporary file in the working
        // directory.
        writeBack = true;
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        temp.path = cwd ? join(cwd.get(), tempName) : tempName; // a full name for messages
        temp.fd = temp_create(temp.path, m.st, copyFd);
    }
    if (temp.fd < 0) {
        temp.path.clear();
        res.code = REBUILD_NO_TEMP;
        return res;
    }
    if (!writeBack) {
        // The renamed file must look like the old one. The owner first: a change of owner
        // clears the set-user-ID and set-group-ID bits.
        temp_own(temp.fd, m.st);
        ::fchmod(temp.fd, m.st.st_mode & 07777);
    }

    std::int64_t at = 0;
    for (int i = 0; i < pieceCount; ++i) {
        const Piece &p = pieces[i];
        FixedReport fixed{progress, ctx, changeFrom};
        const bool fixedReport = p.fromCopy && progress != nullptr;
        const CopyCode c =
            copy_range(p.fd, p.offset, temp.fd, at, p.count, fixedReport ? report_fixed : progress,
                       fixedReport ? static_cast<void *>(&fixed) : ctx, blockSize, method);
        if (c != COPY_OK) {
            res.code = rebuild_code(c, p.fromCopy);
            return res;
        }
        at += p.count;
    }
    struct stat tempSt;
    if (::fstat(temp.fd, &tempSt) != 0 || tempSt.st_size != length || ::fsync(temp.fd) != 0) {
        res.code = REBUILD_WRITE_ERROR;
        return res;
    }

    if (!writeBack) {
        if (::rename(temp.path.c_str(), m.target.c_str()) == 0) {
            temp.path.clear();
            sync_dir(dir_of(m.target));
            res.length = length;
            return res;
        }
        // A name that a rename cannot replace (a mount point, a protected directory): the
        // temporary file is complete, so write it back instead.
    }
    switch (write_back(m, temp.fd, changeFrom, length, blockSize, method)) {
    case WRITE_BACK_DONE:
        res.length = length;
        break;
    case WRITE_BACK_NOT_STARTED:
        res.code = REBUILD_REPLACE_ERROR;
        break;
    case WRITE_BACK_FAILED:
        res.code = REBUILD_WRITE_BACK_ERROR;
        res.tempPath = temp.path;
        temp.keep = true;
        break;
    }
    return res;
}

} // namespace

RebuildResult rebuild_delete(int mainFd, const char *mainPath, std::int64_t start, std::int64_t end,
                             ProgressFn progress, void *ctx, std::size_t blockSize,
                             CopyMethod method) {
    RebuildResult res;
    if (start < 0 || end < start) {
        res.code = REBUILD_BAD_SECTION;
        return res;
    }
    MainFile m;
    res.code = main_find(mainFd, mainPath, m);
    if (res.code != REBUILD_OK) return res;
    const std::int64_t size = m.st.st_size;
    const std::int64_t head = std::min(start, size);
    Piece pieces[2] = {{mainFd, 0, head, false}, {mainFd, 0, 0, false}};
    int count = 1;
    if (end < size - 1) pieces[count++] = {mainFd, end + 1, size - end - 1, false};
    return rebuild_run(m, REBUILD_DELETE_TEMP, -1, pieces, count, head, progress, ctx, blockSize,
                       method);
}

RebuildResult rebuild_insert(int mainFd, const char *mainPath, int copyFd, std::int64_t start,
                             ProgressFn progress, void *ctx, std::size_t blockSize,
                             CopyMethod method) {
    RebuildResult res;
    if (start < 0) {
        res.code = REBUILD_BAD_SECTION;
        return res;
    }
    MainFile m;
    res.code = main_find(mainFd, mainPath, m);
    if (res.code != REBUILD_OK) return res;
    struct stat copySt;
    if (::fstat(copyFd, &copySt) != 0) {
        res.code = REBUILD_COPY_ERROR;
        return res;
    }
    const std::int64_t size = m.st.st_size;
    const std::int64_t head = std::min(start, size);
    const Piece pieces[3] = {{mainFd, 0, head, false},
                             {copyFd, 0, copySt.st_size, true},
                             {mainFd, head, size - head, false}};
    return rebuild_run(m, REBUILD_INSERT_TEMP, copyFd, pieces, 3, head, progress, ctx, blockSize,
                       method);
}
