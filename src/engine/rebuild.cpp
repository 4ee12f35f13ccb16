// Rebuilding the main file without a section or with the copy file inserted, never losing it.
#include "engine/rebuild.h"

#include "engine/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// One run of bytes of the new contents, taken from the main file or the copy file.
struct SourceRun {
    int fd;
    std::int64_t offset;
    std::int64_t count;
    bool fromCopy;
};

// True when path names the file that fd has open (a symbolic link of that name does not count).
bool names_fd(const std::string &path, int fd) {
    struct stat named, open;
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

// A temporary file being written. It has no name (O_TMPFILE) or one it made itself; when it goes
// out of scope it is closed, and its name removed unless kept, but only while the name still
// leads to this file: a file that another process put under the name is never removed.
struct TempFile {
    std::string path; // its name; empty while it has none
    int fd = -1;
    bool keep = false;
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        drop_name();
        if (fd >= 0) ::close(fd);
    }
    void drop_name() {
        if (!keep && !path.empty() && names_fd(path, fd)) ::unlink(path.c_str());
        path.clear();
    }
};

// The main file as found before the rebuild.
struct RebuildMain {
    int fd;
    struct stat st;     // what its descriptor showed when the rebuild began
    std::string target; // the real path, symbolic links resolved
};

std::string dir_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string work_dir() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string(".");
}

// A full path as the user would type it: relative when it lies below the working directory.
std::string shown_name(const std::string &path) {
    std::unique_ptr<char, decltype(&std::free)> cwd(::realpath(".", nullptr), &std::free);
    if (!cwd) return path;
    const std::string prefix = join(cwd.get(), "");
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

// The real path of mainPath; empty when it cannot be resolved.
std::string real_path(const char *mainPath) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(mainPath, nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Checks the main file: a regular file, its descriptor and its name leading to the same file.
RebuildCode main_find(int mainFd, const char *mainPath, RebuildMain &m) {
    m.fd = mainFd;
    if (::fstat(mainFd, &m.st) != 0) return REBUILD_READ_ERROR;
    if (!S_ISREG(m.st.st_mode)) return REBUILD_NOT_REGULAR;
    m.target = real_path(mainPath);
    // Replacing a file that is not the one read would lose the file that the name leads to now.
    if (m.target.empty() || !names_fd(m.target, mainFd)) return REBUILD_MAIN_ERROR;
    return REBUILD_OK;
}

// Whether a descriptor shows its file as the rebuild found it (found): the same size and
// modification time. Its change time is no help: a link made or dropped changes it too.
bool as_found(int fd, const struct stat &found) {
    struct stat now;
    return ::fstat(fd, &now) == 0 && now.st_size == found.st_size &&
           now.st_mtim.tv_sec == found.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == found.st_mtim.tv_nsec;
}

bool main_as_found(const RebuildMain &m) {
    return as_found(m.fd, m.st);
}

// Whether the main file is still as the rebuild found it, and its name leading to it. Another
// program that wrote it meanwhile would lose its bytes.
RebuildCode main_unchanged(const RebuildMain &m) {
    struct stat now;
    if (::fstat(m.fd, &now) != 0) return REBUILD_READ_ERROR;
    if (!main_as_found(m)) return REBUILD_CHANGED;
    return names_fd(m.target, m.fd) ? REBUILD_OK : REBUILD_MAIN_ERROR;
}

// A name in dir that no file has: base, a dot and six random letters.
std::string unique_name(const std::string &dir, const char *base) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long seed =
            static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(std::rand());
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = std::string(base) + ".";
    for (unsigned char r : random)
        name += LETTERS[r % (sizeof LETTERS - 1)];
    return join(dir, name);
}

// Makes the empty temporary file in dir, open for reading and writing, for this process alone:
// without a name where the file system allows it, otherwise under a new unique name (O_EXCL, no
// symbolic link followed). -1 when dir takes no new file.
int temp_create(const std::string &dir, const char *base, TempFile &temp) {
    temp.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (temp.fd >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string path = unique_name(dir, base);
        temp.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (temp.fd >= 0) {
            temp.path = path;
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the temporary file the name path, which must be free: nothing is ever replaced. 0, or -1
// (errno EEXIST when the name is taken).
int temp_name(TempFile &temp, const std::string &path) {
    if (temp.path.empty()) {
        // A file without a name is linked through /proc, or, without /proc, by its descriptor
        // (which needs the right to search every directory).
        const std::string self = "/proc/self/fd/" + std::to_string(temp.fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST &&
             ::linkat(temp.fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)) {
            temp.path = path;
            return 0;
        }
        return -1;
    }
    if (::link(temp.path.c_str(), path.c_str()) != 0) return -1;
    temp.drop_name();
    temp.path = path;
    return 0;
}

// A second name of the main file, held over the rename that replaces it: another program that
// writes the old file in the instant after the last check would otherwise write into a file that
// no name leads to once the rename is done. The name goes when the object does, unless kept, and
// only while it still leads to the main file.
struct OldName {
    std::string path; // empty when no name could be made
    int fd = -1;      // the main file
    bool keep = false;
    OldName() = default;
    OldName(const OldName &) = delete;
    OldName &operator=(const OldName &) = delete;
    ~OldName() { drop(); }
    void drop() {
        if (!keep && !path.empty() && names_fd(path, fd)) ::unlink(path.c_str());
        if (!keep) path.clear();
    }
};

// Links the main file, still under its name, as NAME.tavek-old beside it; when that name is
// taken (the old file of an earlier rebuild, kept for the user), as NAME.tavek-old.XXXXXX. No
// name is made where the file system has no hard links: the rename then goes on without one.
void old_name_hold(const RebuildMain &m, const std::string &dir, OldName &old) {
    old.fd = m.fd;
    const std::string base = base_of(m.target) + REBUILD_OLD_SUFFIX;
    const std::string self = "/proc/self/fd/" + std::to_string(m.fd);
    for (int tries = 0; tries < 100; ++tries) {
        const std::string path = tries == 0 ? join(dir, base) : unique_name(dir, base.c_str());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && ::linkat(m.fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)) {
            old.path = path;
            return;
        }
        if (errno != EEXIST) return;
    }
}

// Gives the temporary file a new unique name beside it in dir.
int temp_name_unique(TempFile &temp, const std::string &dir, const char *base) {
    for (int tries = 0; tries < 100; ++tries) {
        if (temp_name(temp, unique_name(dir, base)) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Gives the file the main file's owner and group. -1 when the process may not give both: a file
// of another user (or of a group the user is not in) that the user may write would otherwise
// change hands, and its owner could lose access to it.
int temp_own(int fd, const struct stat &st) {
    if (::fchown(fd, st.st_uid, st.st_gid) == 0) return 0;
    struct stat now;
    return ::fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid ? 0 : -1;
}

// The names of a file's extended attributes, each ended by a 0; false when they cannot be listed
// (a file system without attributes has none: true and empty).
bool xattr_names(int fd, std::string &names) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false; // ERANGE: an attribute came meanwhile
    }
}

// Gives the temporary file exactly the main file's extended attributes: the access ACL
// (system.posix_acl_access), user.* and those the process may set. Attributes the directory's
// default ACL gave the new file are removed. 0, or -1 when one cannot be copied or removed.
int copy_xattrs(int from, int to) {
    std::string names, have;
    if (!xattr_names(from, names) || !xattr_names(to, have)) return -1;
    for (std::size_t at = 0; at < have.size(); at += std::strlen(have.c_str() + at) + 1) {
        const char *name = have.c_str() + at;
        bool wanted = false;
        for (std::size_t i = 0; i < names.size(); i += std::strlen(names.c_str() + i) + 1)
            wanted = wanted || std::strcmp(names.c_str() + i, name) == 0;
        if (!wanted && ::fremovexattr(to, name) != 0) return -1;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) return -1;
        value.resize(static_cast<std::size_t>(size));
        size = ::fgetxattr(from, name, value.data(), value.size());
        if (size < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0)
            return -1;
    }
    return 0;
}

// Makes the renamed file look like the old one: owner first (a change of owner clears the
// set-user-ID bits and file capabilities), then the attributes, then the permission bits (an ACL
// set last could clear the set-group-ID bit). -1 when the owner, the group or an attribute cannot
// be given.
int temp_look_like(int fd, const RebuildMain &m) {
    if (temp_own(fd, m.st) != 0) return -1;
    if (copy_xattrs(m.fd, fd) != 0) return -1;
    ::fchmod(fd, m.st.st_mode & 07777);
    return 0;
}

// Renames the temporary file over the main file. The two names are exchanged where the file
// system can, so that what stood under the main file's name can be looked at: a file that another
// program put there after the last check (a new file renamed over the old one) would be lost by a
// plain rename, so the exchange is undone and that file stays. 0 when the new file is in place
// (the temporary file has no name any more; theirs names another program's file that the
// exchange could not give back its name), 1 when another program's file was found and left under
// the name, 2 when another program's file had taken the unique name (it keeps it; should the
// exchange back fail, the old file has it instead), -1 when the rename failed.
int rename_over(TempFile &temp, const RebuildMain &m, std::string &theirs) {
    if (::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, m.target.c_str(), RENAME_EXCHANGE) !=
        0) {
        if (::rename(temp.path.c_str(), m.target.c_str()) != 0) return -1;
        temp.path.clear();
        return 0;
    }
    // Another program's file renamed over the unique name just before would now stand under the
    // main file's name, the old file under the unique one: both are put back. Should that fail,
    // the old file keeps the unique name, which then leads to no file of this rebuild's to remove.
    if (!names_fd(m.target, temp.fd)) {
        ::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, m.target.c_str(), RENAME_EXCHANGE);
        temp.path.clear();
        return 2;
    }
    if (!names_fd(temp.path, m.fd) &&
        ::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, m.target.c_str(), RENAME_EXCHANGE) == 0)
        return 1; // the temporary file has its unique name again and goes with it
    // The old file (or, should the exchange back fail, the other program's) under the unique
    // name: that name goes only when it leads to the old file, which keeps its second name.
    if (names_fd(temp.path, m.fd))
        ::unlink(temp.path.c_str());
    else
        theirs = temp.path;
    temp.path.clear();
    return 0;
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
    return fromCopy ? REBUILD_COPY_ERROR : REBUILD_READ_ERROR;
}

enum WriteBack { WRITE_BACK_DONE, WRITE_BACK_NOT_STARTED, WRITE_BACK_FAILED };

// Writes the complete temporary file back into the main file from offset from on (its holes
// become zeros there), then cuts the main file to length and syncs it. Nothing is changed when
// the main file cannot be opened.
WriteBack write_back(const RebuildMain &m, int tempFd, std::int64_t from, std::int64_t length,
                     std::size_t blockSize, CopyMethod method) {
    const int fd = ::open(m.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return WRITE_BACK_NOT_STARTED;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !same_file(st, m.st)) {
        ::close(fd);
        return WRITE_BACK_NOT_STARTED;
    }
    bool ok = copy_sparse(tempFd, from, fd, from, length - from, HOLES_ZEROED, nullptr, blockSize,
                          method) == COPY_OK;
    ok = ok && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    // A write by a process without CAP_FSETID clears the set-user-ID and set-group-ID bits; the
    // owner may give them back (for anyone else the kernel keeps them cleared). Only those the
    // file had when it was opened here: a bit that another program took away while the new
    // contents were made stays away, and so does any other change it made to the mode.
    const mode_t opened = st.st_mode;
    struct stat now;
    if (ok && ::fstat(fd, &now) == 0) {
        const mode_t lost = opened & ~now.st_mode & (S_ISUID | S_ISGID);
        if (lost != 0) ::fchmod(fd, (now.st_mode & 07777) | lost);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok ? WRITE_BACK_DONE : WRITE_BACK_FAILED;
}

// Puts the complete, synced temporary file back into the main file through the kept name, which
// says what the file holds for as long as the main file is neither old nor new.
RebuildResult place_by_write_back(const RebuildMain &m, TempFile &temp, const std::string &dir,
                                  const std::string &kept, std::int64_t changeFrom,
                                  std::int64_t length, std::size_t blockSize, CopyMethod method) {
    RebuildResult res;
    if (temp_name(temp, kept) != 0) {
        res.code = errno == EEXIST ? REBUILD_UNFINISHED : REBUILD_REPLACE_ERROR;
        if (res.code == REBUILD_UNFINISHED) res.tempPath = shown_name(kept);
        return res;
    }
    // The kept name must outlast a crash during the write-back, or nothing would point to the
    // only complete copy of the new contents.
    sync_dir(dir);
    res.code = main_unchanged(m);
    if (res.code != REBUILD_OK) return res; // the kept name goes with the temporary file
    switch (write_back(m, temp.fd, changeFrom, length, blockSize, method)) {
    case WRITE_BACK_DONE:
        res.length = length; // synced: the kept file is not needed any more
        break;
    case WRITE_BACK_NOT_STARTED:
        res.code = REBUILD_REPLACE_ERROR;
        break;
    case WRITE_BACK_FAILED:
        res.code = REBUILD_WRITE_BACK_ERROR;
        res.tempPath = shown_name(kept);
        temp.keep = true;
        break;
    }
    return res;
}

// Writes the pieces into a temporary file and puts it in the main file's place. changeFrom is
// the first offset at which the new contents may differ from the old; copyFound is the copy file
// as the insert found it (nullptr for a delete).
RebuildResult rebuild_run(const RebuildMain &m, const char *tempName, const SourceRun *pieces,
                          int pieceCount, std::int64_t changeFrom, const ProgressFn &progress,
                          std::size_t blockSize, CopyMethod method,
                          const struct stat *copyFound = nullptr) {
    RebuildResult res;
    std::int64_t length = 0;
    for (int i = 0; i < pieceCount; ++i) {
        // New contents longer than the largest file offset fit no file.
        if (__builtin_add_overflow(length, pieces[i].count, &length)) {
            res.code = REBUILD_WRITE_ERROR;
            return res;
        }
    }

    // Beside the main file, so that a rename puts the new file in place; a file with several
    // names is written back, so that every name keeps it.
    bool writeBack = m.st.st_nlink > 1;
    std::string dir = dir_of(m.target);
    TempFile temp;
    if (temp_create(dir, tempName, temp) != 0) {
        // The directory takes no new file: write back from a temporary file in the working
        // directory.
        writeBack = true;
        dir = work_dir();
        if (temp_create(dir, tempName, temp) != 0) {
            res.code = REBUILD_NO_TEMP;
            return res;
        }
    }
    // An attribute that the new file cannot be given stays only if the old file stays.
    if (!writeBack && temp_look_like(temp.fd, m) != 0) writeBack = true;
    // The kept file of an unfinished write-back may be the only copy of the user's data: a
    // write-back that needs its name is refused before any work.
    const std::string kept = join(dir, base_of(m.target) + REBUILD_KEPT_SUFFIX);
    struct stat keptSt;
    if (writeBack && ::lstat(kept.c_str(), &keptSt) == 0) {
        res.code = REBUILD_UNFINISHED;
        res.tempPath = shown_name(kept);
        return res;
    }

    // The new length is set before any byte is written: a file system that preallocates past the
    // end of a growing file (XFS, in proportion to the run just written) would otherwise leave
    // that space in the holes that follow, as much of the disk as the data before them.
    if (::ftruncate(temp.fd, static_cast<off_t>(length)) != 0) {
        res.code = REBUILD_WRITE_ERROR;
        return res;
    }
    // While the copy file is read, the main file's offset reported stays where the insertion is.
    const ProgressFn insertion = [&progress, changeFrom](std::int64_t) {
        return progress(changeFrom);
    };
    std::int64_t at = 0;
    for (int i = 0; i < pieceCount; ++i) {
        const SourceRun &p = pieces[i];
        const CopyCode c =
            copy_sparse(p.fd, p.offset, temp.fd, at, p.count, HOLES_LEFT,
                        p.fromCopy && progress ? insertion : progress, blockSize, method);
        if (c != COPY_OK) {
            res.code = rebuild_code(c, p.fromCopy);
            return res;
        }
        at += p.count;
        // A copy file that another program cut or wrote while it was read would put bytes it
        // never held together in the main file (a part cut off reads as a hole, so as zeros).
        if (p.fromCopy && copyFound != nullptr && !as_found(p.fd, *copyFound)) {
            res.code = REBUILD_COPY_CHANGED;
            return res;
        }
    }
    // The copy wrote within the length set above: the file still has it.
    struct stat tempSt;
    if (::fstat(temp.fd, &tempSt) != 0 || tempSt.st_size != length) {
        res.code = REBUILD_WRITE_ERROR;
        return res;
    }
    // The writes cleared the set-user-ID and set-group-ID bits given above (a process without
    // CAP_FSETID): the permission bits are given again once the contents are in.
    if (!writeBack && (tempSt.st_mode & 07777) != (m.st.st_mode & 07777))
        ::fchmod(temp.fd, m.st.st_mode & 07777);
    // The new contents must be on the disk before any name leads to them: a crash after the
    // rename would otherwise leave the main file's name on an empty or partial file.
    if (::fsync(temp.fd) != 0) {
        res.code = REBUILD_WRITE_ERROR;
        return res;
    }
    res.code = main_unchanged(m);
    if (res.code != REBUILD_OK) return res;

    if (!writeBack) {
        // The rename takes a name, never the descriptor: it goes ahead only when the unique name
        // just made still leads to the file written.
        if (temp_name_unique(temp, dir, tempName) != 0) {
            res.code = REBUILD_NO_TEMP;
            return res;
        }
        if (!names_fd(temp.path, temp.fd)) {
            temp.path.clear(); // another file under the name: not this rebuild's to remove
            res.code = REBUILD_NO_TEMP;
            return res;
        }
        OldName old;
        old_name_hold(m, dir, old);
        if (rebuild_before_rename != nullptr) rebuild_before_rename(m.target.c_str());
        std::string theirs;
        const int placed = rename_over(temp, m, theirs);
        if (placed > 0) {
            res.code = placed == 1 ? REBUILD_CHANGED : REBUILD_NO_TEMP;
            return res;
        }
        if (placed == 0) {
            // Bytes written to the old file since the last check are kept under the second name;
            // otherwise it goes before the directory is synced, so that a crash cannot bring it
            // back.
            if (!old.path.empty() && !main_as_found(m)) {
                old.keep = true;
                res.oldPath = shown_name(old.path);
            }
            old.drop();
            if (!theirs.empty()) res.oldPath = shown_name(theirs);
            // The rename is an entry of the directory: until the directory is synced a crash can
            // bring the old entry back.
            sync_dir(dir);
            res.length = length;
            return res;
        }
        // A name that a rename cannot replace (a mount point, a protected directory): the
        // temporary file is complete, so write it back instead; the kept name replaces the
        // unique one.
    }
    return place_by_write_back(m, temp, dir, kept, changeFrom, length, blockSize, method);
}

} // namespace

void (*rebuild_before_rename)(const char *mainPath) = nullptr;

RebuildResult rebuild_delete(int mainFd, const char *mainPath, std::int64_t start, std::int64_t end,
                             const ProgressFn &progress, std::size_t blockSize, CopyMethod method) {
    RebuildResult res;
    if (start < 0 || end < start) {
        res.code = REBUILD_BAD_SECTION;
        return res;
    }
    RebuildMain m;
    res.code = main_find(mainFd, mainPath, m);
    if (res.code != REBUILD_OK) return res;
    const std::int64_t size = m.st.st_size;
    const std::int64_t head = std::min(start, size);
    SourceRun pieces[2] = {{mainFd, 0, head, false}, {mainFd, 0, 0, false}};
    int count = 1;
    if (end < size - 1) pieces[count++] = {mainFd, end + 1, size - end - 1, false};
    return rebuild_run(m, REBUILD_DELETE_TEMP, pieces, count, head, progress, blockSize, method);
}

RebuildResult rebuild_insert(int mainFd, const char *mainPath, int copyFd, std::int64_t start,
                             const ProgressFn &progress, std::size_t blockSize, CopyMethod method) {
    RebuildResult res;
    if (start < 0) {
        res.code = REBUILD_BAD_SECTION;
        return res;
    }
    RebuildMain m;
    res.code = main_find(mainFd, mainPath, m);
    if (res.code != REBUILD_OK) return res;
    struct stat copySt;
    if (::fstat(copyFd, &copySt) != 0) {
        res.code = REBUILD_COPY_ERROR;
        return res;
    }
    const std::int64_t size = m.st.st_size;
    const std::int64_t head = std::min(start, size);
    const SourceRun pieces[3] = {{mainFd, 0, head, false},
                                 {copyFd, 0, copySt.st_size, true},
                                 {mainFd, head, size - head, false}};
    return rebuild_run(m, REBUILD_INSERT_TEMP, pieces, 3, head, progress, blockSize, method,
                       &copySt);
}

namespace {

// The name of the file that keeps the new contents while mainPath is written back, beside the
// file mainPath leads to (inWorkDir: in the working directory instead), named from the working
// directory when it lies below it; empty when mainPath cannot be resolved.
std::string rebuild_kept_name(const char *mainPath, bool inWorkDir) {
    const std::string target = real_path(mainPath);
    if (target.empty()) return target;
    return shown_name(
        join(inWorkDir ? work_dir() : dir_of(target), base_of(target) + REBUILD_KEPT_SUFFIX));
}

} // namespace

int rebuild_leftover(const char *mainPath, std::string &kept) {
    for (bool inWorkDir : {false, true}) {
        const std::string name = rebuild_kept_name(mainPath, inWorkDir);
        struct stat st;
        if (!name.empty() && ::lstat(name.c_str(), &st) == 0) {
            kept = name;
            return 0;
        }
    }
    return -1;
}
