// Tests of the delete and insert rebuilds: an oracle of slices, kinds of files, and real faults,
// each run on every kind of file system the machine can give (see main at the end).
#include "files.h"
#include "test_fs.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <vector>

#include "engine/rebuild.h"

namespace {

using namespace testfiles;

// The file systems every test runs on, by the name its instances end in: the working directory's,
// tmpfs, and XFS with reflink and Btrfs on loop images (where the process may mount them), which
// share the blocks of a copy instead of writing them.
const char *const FILE_SYSTEMS[] = {"workdir", "tmpfs", "xfs", "btrfs"};

// A test on one of them: its files are made under base(). Skipped with the reason when the
// machine cannot give that file system.
class OnFileSystem : public testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        fs_ = testfs::file_system(GetParam());
        if (fs_.dir.empty()) GTEST_SKIP() << GetParam() << ": " << fs_.skip;
    }
    const std::string &base() const { return fs_.dir; }

  private:
    testfs::FileSystem fs_;
};

std::string fs_name(const testing::TestParamInfo<const char *> &i) {
    return i.param;
}

#define ON_EVERY_FILE_SYSTEM(suite)                                                                \
    using suite = OnFileSystem;                                                                    \
    INSTANTIATE_TEST_SUITE_P(On, suite, testing::ValuesIn(FILE_SYSTEMS), fs_name)

ON_EVERY_FILE_SYSTEM(RebuildOracle);
ON_EVERY_FILE_SYSTEM(RebuildProgress);
ON_EVERY_FILE_SYSTEM(RebuildFileKinds);
ON_EVERY_FILE_SYSTEM(RebuildFaults);
ON_EVERY_FILE_SYSTEM(RebuildRaces);
ON_EVERY_FILE_SYSTEM(RebuildAttributes);
ON_EVERY_FILE_SYSTEM(RebuildSparse);
ON_EVERY_FILE_SYSTEM(RebuildKept);
// Sharing, also on XFS with blocks of 1 KiB, smaller than the page and than the preferred size
// stat gives (st_blksize): the file system's block, as statfs gives it, is what may be shared.
using RebuildSharing = OnFileSystem;
const char *const SHARING_FILE_SYSTEMS[] = {"workdir", "tmpfs", "xfs", "xfs1k", "btrfs"};
INSTANTIATE_TEST_SUITE_P(On, RebuildSharing, testing::ValuesIn(SHARING_FILE_SYSTEMS), fs_name);

std::string oracle_delete(const std::string &f, std::int64_t start, std::int64_t end) {
    const std::int64_t size = static_cast<std::int64_t>(f.size());
    if (start >= size) return f;
    std::string out = f.substr(0, static_cast<std::size_t>(start));
    if (end + 1 < size) out += f.substr(static_cast<std::size_t>(end + 1));
    return out;
}

std::string oracle_insert(const std::string &f, const std::string &copy, std::int64_t start) {
    const std::size_t at = std::min(static_cast<std::size_t>(start), f.size());
    return f.substr(0, at) + copy + f.substr(at);
}

// The temporary files and kept files in a directory: any name that starts with a temporary
// file's base name, ends in the kept file's suffix or holds the replaced file's.
std::vector<std::string> temps_in(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    while (const struct dirent *e = ::readdir(d)) {
        const std::string_view name = e->d_name, kept = REBUILD_KEPT_SUFFIX;
        if (name.starts_with(REBUILD_DELETE_TEMP) || name.starts_with(REBUILD_INSERT_TEMP) ||
            (name.size() > kept.size() && name.ends_with(kept)) ||
            name.find(REBUILD_OLD_SUFFIX) != std::string_view::npos)
            found.push_back(dir + "/" + e->d_name);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// Runs the scope in another working directory.
struct InDir {
    char old[PATH_MAX] = {};
    explicit InDir(const std::string &dir) {
        EXPECT_NE(::getcwd(old, sizeof old), nullptr);
        EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
    }
    ~InDir() { EXPECT_EQ(::chdir(old), 0); }
};

// Writes the main file afresh, with a second name beside it when twoLinks (the rebuild then
// writes it back); the second name of an earlier case goes first, so that it is not written too.
testing::AssertionResult fresh_main(const std::string &path, const std::string &link,
                                    const std::string &contents, bool twoLinks) {
    ::unlink(link.c_str());
    if (!write_file(path, contents)) return testing::AssertionFailure() << "cannot write " << path;
    if (twoLinks && ::link(path.c_str(), link.c_str()) != 0)
        return testing::AssertionFailure() << "cannot link " << link;
    return testing::AssertionSuccess();
}

ino_t inode_of(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Options {
    std::size_t block = COPY_BLOCK_SIZE;
    CopyMethod method = COPY_KERNEL;
    ProgressFn progress = nullptr;
};

RebuildResult delete_at(const std::string &path, std::int64_t start, std::int64_t end,
                        const Options &o = {}) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    RebuildResult r = rebuild_delete(fd, path.c_str(), start, end, o.progress, o.block, o.method);
    ::close(fd);
    return r;
}

RebuildResult insert_at(const std::string &path, const std::string &copyPath, std::int64_t start,
                        const Options &o = {}) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int copyFd = ::open(copyPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    RebuildResult r =
        rebuild_insert(fd, path.c_str(), copyFd, start, o.progress, o.block, o.method);
    ::close(copyFd);
    ::close(fd);
    return r;
}

constexpr std::size_t BLOCKS[] = {1, 3, 7, COPY_BLOCK_SIZE};
constexpr CopyMethod METHODS[] = {COPY_KERNEL, COPY_BUFFER};

TEST_P(RebuildOracle, DeleteLeavesTheSlicesAroundTheSection) {
    const std::string main = pattern_bytes(64, 10);
    struct Case {
        std::int64_t start, end;
    };
    // Start, middle, end, end past the end, start at and past the end, the whole file.
    const Case cases[] = {{0, 0},    {0, 15},  {0x10, 0x1F}, {30, 62},   {30, 63},
                          {30, 500}, {63, 63}, {64, 70},     {100, 200}, {0, 63}};
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin";
    for (CopyMethod method : METHODS) {
        for (std::size_t block : BLOCKS) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << "method " << method << ", block " << block
                                                << ", delete " << c.start << ".." << c.end);
                ASSERT_TRUE(write_file(path, main));
                const RebuildResult r = delete_at(path, c.start, c.end, {block, method});
                const std::string want = oracle_delete(main, c.start, c.end);
                EXPECT_EQ(r.code, REBUILD_OK);
                EXPECT_EQ(r.length, static_cast<std::int64_t>(want.size()));
                EXPECT_TRUE(same_bytes(read_file(path), want));
                EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

TEST_P(RebuildOracle, InsertPutsTheWholeCopyFileInFrontOfTheStart) {
    const std::string main = pattern_bytes(64, 11);
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    for (CopyMethod method : METHODS) {
        for (std::size_t block : BLOCKS) {
            for (std::size_t copySize : {0, 1, 17, 300}) {
                const std::string copy = pattern_bytes(copySize, 12);
                ASSERT_TRUE(write_file(copyPath, copy));
                for (std::int64_t start : {0, 1, 32, 63, 64, 100}) {
                    SCOPED_TRACE(testing::Message() << "method " << method << ", block " << block
                                                    << ", copy " << copySize << " at " << start);
                    ASSERT_TRUE(write_file(path, main));
                    const RebuildResult r = insert_at(path, copyPath, start, {block, method});
                    const std::string want = oracle_insert(main, copy, start);
                    EXPECT_EQ(r.code, REBUILD_OK);
                    EXPECT_EQ(r.length, static_cast<std::int64_t>(want.size()));
                    EXPECT_TRUE(same_bytes(read_file(path), want));
                    EXPECT_TRUE(same_bytes(read_file(copyPath), copy));
                    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
                }
            }
        }
    }
}

TEST_P(RebuildOracle, InsertTwiceAndInsertOfTheMainFileIntoItself) {
    const std::string main = pattern_bytes(5000, 13), copy = pattern_bytes(3000, 14);
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    ASSERT_TRUE(write_file(path, main));
    ASSERT_TRUE(write_file(copyPath, copy));
    ASSERT_EQ(insert_at(path, copyPath, 1234).code, REBUILD_OK);
    ASSERT_EQ(insert_at(path, copyPath, 1234, {7, COPY_KERNEL}).code, REBUILD_OK);
    EXPECT_TRUE(
        same_bytes(read_file(path), oracle_insert(oracle_insert(main, copy, 1234), copy, 1234)));

    ASSERT_TRUE(write_file(path, main));
    ASSERT_EQ(insert_at(path, path, 100).code, REBUILD_OK);
    EXPECT_TRUE(same_bytes(read_file(path), oracle_insert(main, main, 100)));
}

// The block of the file system that holds dir: the unit in which it shares what a copy leaves
// unchanged.
std::int64_t fs_block(const std::string &dir) {
    struct statfs st;
    return ::statfs(dir.c_str(), &st) == 0 && st.f_bsize > 0 ? st.f_bsize : 4096;
}

// Sections of whole blocks and of a few bytes, at block boundaries and inside blocks, so that
// where the file system shares blocks, runs are shared whole, shared after a partial first block,
// or copied.
TEST_P(RebuildOracle, SectionsOfBlocksAndOfBytesAtAndInsideBlocks) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::int64_t u = fs_block(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(static_cast<std::size_t>(16 * u + 100), 50);
    struct Case {
        bool insert;
        std::int64_t start, count; // the section's length, or the copy file's
    };
    const Case cases[] = {
        {false, 0, u},     {false, 2 * u, 3 * u},   {false, 2 * u + 100, u},
        {false, 100, 16},  {false, 15 * u, u},      {false, 3 * u, 20 * u},
        {true, 0, u},      {true, 3 * u, 2 * u},    {true, 3 * u + 100, u},
        {true, 5 * u, 16}, {true, 16 * u + 100, u}, {true, 7 * u, u + 100},
    };
    for (CopyMethod method : METHODS) {
        for (std::size_t block : {COPY_BLOCK_SIZE, std::size_t(5000)}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "method " << method << ", block " << block << ", "
                             << (c.insert ? "insert " : "delete ") << c.count << " at " << c.start);
                ASSERT_TRUE(write_file(path, main));
                const std::string copy = pattern_bytes(static_cast<std::size_t>(c.count), 51);
                if (c.insert) {
                    ASSERT_TRUE(write_file(copyPath, copy));
                }
                const RebuildResult r =
                    c.insert ? insert_at(path, copyPath, c.start, {block, method})
                             : delete_at(path, c.start, c.start + c.count - 1, {block, method});
                const std::string want = c.insert
                                             ? oracle_insert(main, copy, c.start)
                                             : oracle_delete(main, c.start, c.start + c.count - 1);
                EXPECT_EQ(r.code, REBUILD_OK);
                EXPECT_TRUE(same_bytes(read_file(path), want));
                if (c.insert) {
                    EXPECT_TRUE(same_bytes(read_file(copyPath), copy));
                }
                EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

TEST_P(RebuildProgress, ReportsTheMainFileOffsetAndAnyStopLeavesTheFileAsItWas) {
    const std::string main = pattern_bytes(100, 15), copy = pattern_bytes(50, 16);
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    ASSERT_TRUE(write_file(copyPath, copy));
    const std::size_t block = 8;
    for (bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert at 30" : "delete 20..39");
        auto run = [&](Recorder &rec) {
            const Options o{block, COPY_KERNEL, rec.report()};
            return insert ? insert_at(path, copyPath, 30, o) : delete_at(path, 20, 39, o);
        };
        ASSERT_TRUE(write_file(path, main));
        Recorder all;
        ASSERT_EQ(run(all).code, REBUILD_OK);
        ASSERT_FALSE(all.offsets.empty());
        EXPECT_EQ(all.offsets.back(), 100);
        std::int64_t last = 0;
        for (std::int64_t o : all.offsets) {
            EXPECT_GE(o, last); // steady, and no step longer than a block of the main file
            EXPECT_LE(o - last, insert ? std::int64_t(block) : std::int64_t(20 + block));
            last = o;
        }
        if (insert) { // the copy file's bytes are counted at the insertion offset
            EXPECT_GE(std::count(all.offsets.begin(), all.offsets.end(), 30), 50 / 8);
        }
        for (std::size_t stop = 1; stop <= all.offsets.size(); ++stop) {
            SCOPED_TRACE(testing::Message() << "stop at call " << stop);
            ASSERT_TRUE(write_file(path, main));
            const ino_t before = inode_of(path);
            Recorder rec;
            rec.stopAt = stop;
            EXPECT_EQ(run(rec).code, REBUILD_ABORTED);
            EXPECT_TRUE(same_bytes(read_file(path), main));
            EXPECT_EQ(inode_of(path), before);
            EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
        }
    }
}

// At the default block size the kernel copy paces its own steps; where it shares blocks they grow,
// but never past 8 MiB, so "@Record:" still moves and a key still stops the work.
TEST_P(RebuildProgress, AtTheDefaultBlockSizeStepsStayShortAndAStopChangesNothing) {
    constexpr std::int64_t MIB = 1 << 20, SIZE = 48 * MIB, START = SIZE / 2;
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", main = pattern_bytes(SIZE, 54);
    for (std::int64_t length : {std::int64_t(4096), std::int64_t(16)}) {
        SCOPED_TRACE(testing::Message() << "delete " << length << " bytes");
        // On the disk, as a file long written is: a file system that shares blocks writes out
        // the pages not yet written before it shares them, which slows every step.
        ASSERT_TRUE(write_file(path, main));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
        Recorder all;
        ASSERT_EQ(
            delete_at(path, START, START + length - 1, {COPY_BLOCK_SIZE, COPY_KERNEL, all.report()})
                .code,
            REBUILD_OK);
        EXPECT_TRUE(same_bytes(read_file(path), oracle_delete(main, START, START + length - 1)));
        ASSERT_FALSE(all.offsets.empty());
        EXPECT_EQ(all.offsets.back(), SIZE);
        std::int64_t last = 0;
        for (std::int64_t o : all.offsets) {
            EXPECT_GT(o, last);
            EXPECT_LE(o - last, 8 * MIB + (last < START ? 0 : length));
            last = o;
        }
        ASSERT_TRUE(write_file(path, main));
        Recorder stop;
        stop.stopAt = 3;
        EXPECT_EQ(delete_at(path, START, START + length - 1,
                            {COPY_BLOCK_SIZE, COPY_KERNEL, stop.report()})
                      .code,
                  REBUILD_ABORTED);
        EXPECT_TRUE(same_bytes(read_file(path), main));
        EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
    }
}

// A user's own set-user-ID or set-group-ID file keeps those bits, put in place by a rename or
// written back: the writes of a process without CAP_FSETID clear them (root runs the cases as
// another user).
TEST_P(RebuildFileKinds, AUsersOwnSetIdFileKeepsItsBits) {
    TempDir dir(base());
    const std::string path = dir / "main.bin", link = dir / "link.bin";
    const std::string main = pattern_bytes(300, 18);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    CHILD_VERDICT(in_child([&]() -> std::string {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return "SKIP: cannot run as another user";
        if (::access(dir.path().c_str(), W_OK | X_OK) != 0)
            return "SKIP: the test directory is out of another user's reach";
        for (bool linked : {false, true}) {
            for (mode_t mode : {04755, 02755, 06750}) {
                ::unlink(link.c_str());
                ::unlink(path.c_str());
                if (!write_file(path, main) || ::chmod(path.c_str(), mode) != 0 ||
                    (linked && ::link(path.c_str(), link.c_str()) != 0))
                    return "cannot make the file";
                struct stat before, after;
                ::stat(path.c_str(), &before);
                const RebuildResult r = delete_at(path, 10, 19);
                ::stat(path.c_str(), &after);
                char shown[64];
                std::snprintf(shown, sizeof shown, "%s, mode %o, mode after %o",
                              linked ? "written back" : "renamed", mode, after.st_mode & 07777);
                if (r.code != REBUILD_OK) return shown + std::string(": not rebuilt");
                if (read_file(path) != oracle_delete(main, 10, 19))
                    return shown + std::string(": contents");
                if ((after.st_ino == before.st_ino) != linked)
                    return shown + std::string(": wrong path");
                if ((after.st_mode & 07777) != mode) return shown;
            }
        }
        return "";
    }));
}

// A file written back keeps the permission bits it has when the write-back starts: another
// program that took bits away while the new contents were made (a set-user-ID bit dropped, a
// file made private) does not get them back from the mode the rebuild found.
TEST_P(RebuildFileKinds, AWriteBackKeepsAModeChangedMeanwhile) {
    TempDir dir(base());
    const std::string path = dir / "main.bin", link = dir / "link.bin";
    const std::string main = pattern_bytes(300, 19);
    struct Case {
        mode_t found, changed;
    } const cases[] = {{0644, 0600}, {0755, 0700}, {04755, 0755}, {02755, 0750}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode 0" << std::oct << c.found << " made 0" << c.changed);
        ::unlink(link.c_str());
        ::unlink(path.c_str());
        ASSERT_TRUE(write_file(path, main));
        ASSERT_EQ(::chmod(path.c_str(), c.found), 0);
        ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
        bool changed = false;
        Options o;
        o.progress = [&](std::int64_t) {
            if (!changed) changed = ::chmod(path.c_str(), c.changed) == 0;
            return false;
        };
        ASSERT_EQ(delete_at(path, 10, 19, o).code, REBUILD_OK);
        ASSERT_TRUE(changed);
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_TRUE(same_bytes(read_file(path), oracle_delete(main, 10, 19)));
        EXPECT_EQ(after.st_mode & 07777, c.changed);
    }
}

TEST_P(RebuildFileKinds, PermissionBitsOwnerAndGroupAreKept) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", main = pattern_bytes(300, 17);
    for (mode_t mode : {0600, 0644, 0755, 0444, 04755}) {
        SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
        ASSERT_TRUE(write_file(path, main));
        // Owner and group other than the process's, where it may give them.
        const bool chowned = ::chown(path.c_str(), 1234, 5678) == 0;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        struct stat before, after;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        ASSERT_EQ(delete_at(path, 10, 19).code, REBUILD_OK);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_TRUE(same_bytes(read_file(path), oracle_delete(main, 10, 19)));
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (chowned) {
            EXPECT_EQ(after.st_uid, 1234u);
            EXPECT_EQ(after.st_gid, 5678u);
        }
        EXPECT_NE(after.st_ino, before.st_ino); // put in place by a rename
        ::unlink(path.c_str());
    }
}

TEST_P(RebuildFileKinds, ASymbolicLinkStaysALinkToTheRebuiltFile) {
    TempDir dir(base());
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
    const std::string main = pattern_bytes(500, 18), copy = "inserted";
    ASSERT_TRUE(write_file(dir / "b/target", main));
    ASSERT_TRUE(write_file(dir / "copy", copy));
    ASSERT_EQ(::symlink("../b/target", (dir / "a/link").c_str()), 0);
    InDir cwd(dir / "a");
    ASSERT_EQ(insert_at("link", dir / "copy", 7).code, REBUILD_OK);
    char text[64] = {};
    ASSERT_EQ(::readlink((dir / "a/link").c_str(), text, sizeof text - 1), 11);
    EXPECT_STREQ(text, "../b/target");
    EXPECT_TRUE(same_bytes(read_file(dir / "b/target"), oracle_insert(main, copy, 7)));
    EXPECT_EQ(temps_in(dir / "a"), std::vector<std::string>{});
    EXPECT_EQ(temps_in(dir / "b"), std::vector<std::string>{});
}

TEST_P(RebuildFileKinds, AFileWithSeveralLinksKeepsThemAll) {
    TempDir dir(base());
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
    const std::string main = pattern_bytes(5000, 19);
    const std::string names[] = {dir / "one", dir / "two", dir / "b/three"};
    ASSERT_TRUE(write_file(names[0], main));
    ASSERT_EQ(::link(names[0].c_str(), names[1].c_str()), 0);
    ASSERT_EQ(::link(names[0].c_str(), names[2].c_str()), 0);
    const ino_t ino = inode_of(names[0]);
    InDir cwd(dir / "b");
    for (std::size_t block : {std::size_t(3), COPY_BLOCK_SIZE}) {
        ASSERT_TRUE(write_file(names[0], main)); // the same file again, through one name
        ASSERT_EQ(delete_at(names[1], 100, 3999, {block, COPY_KERNEL}).code, REBUILD_OK);
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(inode_of(name), ino);
            EXPECT_TRUE(same_bytes(read_file(name), oracle_delete(main, 100, 3999)));
        }
        EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(temps_in(dir / "b"), std::vector<std::string>{});
    }
}

TEST_P(RebuildFileKinds, SpecialFilesAreRefusedAndNothingChanges) {
    TempDir dir(base());
    InDir cwd(dir.path());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_TRUE(write_file(dir / "copy", "abc"));
    if (!testfiles::make_device(dir / "null", testfiles::Device::NUL))
        GTEST_SKIP() << "no device of the test's own can be made here (mknod needs root)";
    for (const std::string &path : {dir / "fifo", dir / "null"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(delete_at(path, 0, 10).code, REBUILD_NOT_REGULAR);
        EXPECT_EQ(insert_at(path, dir / "copy", 0).code, REBUILD_NOT_REGULAR);
    }
    struct stat st;
    ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
}

TEST_P(RebuildFileKinds, AMainFileOnAnotherFileSystemThanTheWorkingDirectory) {
    TempDir disk(base()), shm("/dev/shm");
    const std::string main = pattern_bytes(20000, 20), copy = pattern_bytes(999, 21);
    for (bool mainOnShm : {true, false}) {
        const TempDir &home = mainOnShm ? shm : disk, &work = mainOnShm ? disk : shm;
        SCOPED_TRACE(mainOnShm ? "main on tmpfs" : "main on the disk");
        InDir cwd(work.path());
        const std::string path = home / "main.bin";
        ASSERT_TRUE(write_file(path, main));
        ASSERT_TRUE(write_file(work / "copy", copy));
        ASSERT_EQ(insert_at(path, work / "copy", 15000).code, REBUILD_OK);
        ASSERT_EQ(delete_at(path, 10, 14999).code, REBUILD_OK);
        EXPECT_TRUE(same_bytes(read_file(path),
                               oracle_delete(oracle_insert(main, copy, 15000), 10, 14999)));
        EXPECT_EQ(temps_in(home.path()), std::vector<std::string>{});
        EXPECT_EQ(temps_in(work.path()), std::vector<std::string>{});
    }
}

// A file of a temporary file's name may be another editor's live file or the user's copy file:
// it is neither replaced, removed nor followed.
TEST_P(RebuildFileKinds, LeftoverTemporaryFilesAreLeftAlone) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string main = pattern_bytes(400, 22);
    ASSERT_TRUE(write_file(dir / "main.bin", main));
    ASSERT_TRUE(write_file(dir / "copy", "xyz"));
    ASSERT_TRUE(write_file(dir / "victim", "keep me"));
    ASSERT_TRUE(write_file(dir / REBUILD_DELETE_TEMP, std::string(1000, 'L')));
    ASSERT_EQ(::symlink("victim", (dir / REBUILD_INSERT_TEMP).c_str()), 0);
    ASSERT_EQ(delete_at(dir / "main.bin", 0, 99).code, REBUILD_OK);
    ASSERT_EQ(insert_at(dir / "main.bin", dir / "copy", 0).code, REBUILD_OK);
    EXPECT_TRUE(same_bytes(read_file(dir / "main.bin"), "xyz" + main.substr(100)));
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    EXPECT_EQ(read_file(dir / REBUILD_DELETE_TEMP), std::string(1000, 'L'));
    char text[16] = {};
    EXPECT_EQ(::readlink((dir / REBUILD_INSERT_TEMP).c_str(), text, sizeof text - 1), 6);
    EXPECT_EQ(temps_in(dir.path()),
              (std::vector<std::string>{dir / REBUILD_INSERT_TEMP, dir / REBUILD_DELETE_TEMP}));
}

TEST_P(RebuildFileKinds, TemporaryNamesTakenByTheMainOrTheCopyFileAreLeftAlone) {
    TempDir dir(base()), work;
    InDir cwd(work.path());
    const std::string main = pattern_bytes(400, 23);
    // A main file of the delete's temporary name: rebuilt by writing back from the working
    // directory.
    const std::string path = dir / REBUILD_DELETE_TEMP;
    ASSERT_TRUE(write_file(path, main));
    ASSERT_EQ(delete_at(path, 0, 99).code, REBUILD_OK);
    EXPECT_TRUE(same_bytes(read_file(path), main.substr(100)));
    // A copy file of the insert's temporary name beside the main file stays the copy file.
    const std::string copyPath = dir / REBUILD_INSERT_TEMP;
    ASSERT_TRUE(write_file(copyPath, "copy"));
    ASSERT_TRUE(write_file(dir / "main.bin", main));
    ASSERT_EQ(insert_at(dir / "main.bin", copyPath, 1).code, REBUILD_OK);
    EXPECT_TRUE(same_bytes(read_file(dir / "main.bin"), oracle_insert(main, "copy", 1)));
    EXPECT_EQ(read_file(copyPath), "copy");
    // The delete's temporary name is the user's open copy file: V leaves it.
    const std::string deleteCopy = dir / REBUILD_DELETE_TEMP;
    ASSERT_TRUE(write_file(deleteCopy, "user's copy"));
    const int copyFd = ::open(deleteCopy.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(delete_at(dir / "main.bin", 0, 0).code, REBUILD_OK);
    EXPECT_EQ(read_file(deleteCopy), "user's copy");
    ::close(copyFd);
    EXPECT_EQ(temps_in(work.path()), std::vector<std::string>{});
}

// Inserting into a file that stands at the largest length there is, or so near it that the copy
// runs past it (sparse files on tmpfs): no file holds the new contents, so the insert fails as a
// write to the temporary file does and the main file stays.
TEST(Rebuild, AnInsertPastTheLargestLengthIsAWriteError) {
    TempDir shm("/dev/shm");
    InDir cwd(shm.path());
    const std::string path = shm / "main.bin", copy = shm / "copy.bin";
    ASSERT_TRUE(write_file(copy, "0123456789"));
    for (const std::int64_t size : {INT64_MAX, INT64_MAX - 4}) {
        SCOPED_TRACE(size);
        if (!make_sparse(path, size)) GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on tmpfs";
        EXPECT_EQ(insert_at(path, copy, size - 2).code, REBUILD_WRITE_ERROR);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, size);
    }
}

// A file that ends within a page of the largest length (sparse, on tmpfs), with bytes in its last
// page: an insert and a delete before them keep those bytes, moved by the change. tmpfs does not
// report the data of that page.
TEST(Rebuild, TheLastPageOfAFileNearTheLargestLengthIsCopied) {
    TempDir shm("/dev/shm");
    InDir cwd(shm.path());
    const std::string path = shm / "main.bin", copy = shm / "copy.bin";
    ASSERT_TRUE(write_file(copy, "0123456789"));
    const std::int64_t size = INT64_MAX - 100;
    if (!make_sparse(path, size, size - 7, "THE-END"))
        GTEST_SKIP() << "no sparse file of 2^63 - 1 bytes on tmpfs";
    auto tail = [&](std::int64_t length) {
        std::string out(7, '?');
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::pread(fd, out.data(), 7, length - 7) == 7;
        if (fd >= 0) ::close(fd);
        return read ? out : std::string("<unread>");
    };
    ASSERT_EQ(insert_at(path, copy, size - 200).code, REBUILD_OK);
    EXPECT_EQ(tail(size + 10), "THE-END");
    ASSERT_EQ(delete_at(path, size - 200, size - 191).code, REBUILD_OK);
    EXPECT_EQ(tail(size), "THE-END");
}

TEST_P(RebuildFileKinds, RefusedRequestsChangeNothing) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", main = pattern_bytes(100, 24);
    ASSERT_TRUE(write_file(path, main));
    EXPECT_EQ(delete_at(path, -1, 10).code, REBUILD_BAD_SECTION);
    EXPECT_EQ(delete_at(path, 10, 9).code, REBUILD_BAD_SECTION);
    EXPECT_EQ(insert_at(path, path, -5).code, REBUILD_BAD_SECTION);
    // A copy file that cannot be read: a directory has a size but no bytes. One on tmpfs, where
    // the search for data fails as the read does (XFS says a directory is all hole).
    TempDir unreadable("/dev/shm");
    ASSERT_TRUE(write_file(unreadable / "entry", "x"));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const int dirFd = ::open(unreadable.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(rebuild_insert(fd, path.c_str(), dirFd, 10, nullptr).code, REBUILD_COPY_ERROR);
    ::close(dirFd);
    // The name now leads to another file than the one open: that file is not replaced.
    ASSERT_EQ(::rename(path.c_str(), (dir / "moved").c_str()), 0);
    ASSERT_TRUE(write_file(path, "another file"));
    EXPECT_EQ(rebuild_delete(fd, path.c_str(), 0, 9, nullptr).code, REBUILD_MAIN_ERROR);
    ::close(fd);
    EXPECT_EQ(read_file(path), "another file");
    EXPECT_TRUE(same_bytes(read_file(dir / "moved"), main));
    EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
}

// A verdict built up in a forked child, where gtest's checks do not reach the parent.
struct Verdict {
    std::string text;
    void check(bool ok, const std::string &what) {
        if (!ok) text += what + "; ";
    }
};

// Mounts a tmpfs of the given size on dir in a private mount namespace of this process.
std::string mount_small_fs(const std::string &dir, const char *size) {
    if (::unshare(CLONE_NEWNS) != 0)
        return "SKIP: no private mount namespace (needs CAP_SYS_ADMIN)";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "SKIP: mounts cannot be made private";
    const std::string opts = std::string("size=") + size;
    if (::mount("tavek-test", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0)
        return "SKIP: cannot mount a small tmpfs";
    return "";
}

TEST_P(RebuildFaults, AFullFileSystemLeavesTheMainFileAsItWasOrKeepsTheNewContents) {
    TempDir dir(base());
    ASSERT_EQ(::mkdir((dir / "full").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "tight").c_str(), 0755), 0);
    const std::string big = pattern_bytes(150 << 10, 25), mid = pattern_bytes(100 << 10, 26);
    ASSERT_TRUE(write_file(dir / "copy", mid));
    CHILD_VERDICT(in_child([&]() -> std::string {
        std::string setUp = mount_small_fs(dir / "full", "256k");
        if (setUp.empty()) setUp = mount_small_fs(dir / "tight", "320k");
        if (!setUp.empty()) return setUp;
        Verdict v;
        if (::chdir((dir / "full").c_str()) != 0) return "chdir failed";
        // No room for the temporary file: the main file stays as it was.
        const std::string path = dir / "full/main.bin";
        v.check(write_file(path, big), "main file written");
        v.check(delete_at(path, 10, 19).code == REBUILD_WRITE_ERROR, "delete: write error");
        v.check(insert_at(path, dir / "copy", 10).code == REBUILD_WRITE_ERROR,
                "insert: write error");
        v.check(read_file(path) == big, "main file unchanged");
        v.check(temps_in(dir / "full").empty(), "no temporary file left");
        // A move that does not fit is undone; a pad run that does not fit is reported.
        const std::string copyPath = dir / "full/copy.bin";
        v.check(write_file(copyPath, "0123456789"), "copy file written");
        const int mainFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int copyFd = ::open(copyPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        v.check(copy_section(mainFd, copyFd, 0, 1 << 20, nullptr) == COPY_WRITE_ERROR,
                "move: write error");
        v.check(read_file(copyPath) == "0123456789", "copy file cut back");
        v.check(copy_pad(copyFd, 'p', 200 << 10) == COPY_WRITE_ERROR, "pad: write error");
        ::close(mainFd);
        ::close(copyFd);
        // A file with two links is written back. Here the complete temporary file fits but the
        // longer main file does not: the write-back fails part-way and the temporary file stays.
        const std::string tight = dir / "tight/main.bin";
        v.check(write_file(tight, mid), "tight main file written");
        v.check(::link(tight.c_str(), (dir / "tight/other").c_str()) == 0, "second link");
        const RebuildResult r = insert_at(tight, dir / "copy", 50);
        v.check(r.code == REBUILD_WRITE_BACK_ERROR, "insert: write-back error");
        v.check(r.tempPath == dir / "tight/main.bin" + REBUILD_KEPT_SUFFIX, "kept file named");
        v.check(read_file(r.tempPath) == oracle_insert(mid, mid, 50), "kept file complete");
        return v.text;
    }));
}

TEST_P(RebuildFaults, AFileTheRenameCannotReplaceIsWrittenBack) {
    // A file mounted over the main file's name: a rename onto a mount point fails.
    TempDir dir(base());
    const std::string main = pattern_bytes(9000, 31);
    ASSERT_TRUE(write_file(dir / "source.bin", main));
    ASSERT_TRUE(write_file(dir / "main.bin", "covered"));
    CHILD_VERDICT(in_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((dir / "source.bin").c_str(), (dir / "main.bin").c_str(), nullptr, MS_BIND,
                    nullptr) != 0)
            return "SKIP: cannot mount a file over another here";
        if (::chdir(dir.path().c_str()) != 0) return "chdir failed";
        Verdict v;
        const RebuildResult r = delete_at(dir / "main.bin", 100, 4999);
        v.check(r.code == REBUILD_OK, "delete done");
        v.check(read_file(dir / "main.bin") == oracle_delete(main, 100, 4999), "delete result");
        v.check(temps_in(dir.path()).empty(), "no temporary file left");
        return v.text;
    }));
    EXPECT_TRUE(same_bytes(read_file(dir / "source.bin"), oracle_delete(main, 100, 4999)));
    EXPECT_EQ(read_file(dir / "main.bin"), "covered");
}

// Makes every later copy_file_range of this process fail with err, as on a kernel without it
// (ENOSYS) or a file system that declines it (EOPNOTSUPP), or answer 0 (err 0), as some kernels do
// for files they will not copy. False when the filter cannot be set.
bool refuse_kernel_copy(int err) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the kernel will not copy, V, I, the write-back and M copy through the buffer.
TEST_P(RebuildFaults, AKernelThatRefusesTheCopyGetsTheBufferCopy) {
    TempDir dir(base());
    const std::int64_t u = fs_block(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(static_cast<std::size_t>(8 * u), 55);
    const std::string copy = pattern_bytes(static_cast<std::size_t>(u), 56);
    for (int err : {ENOSYS, EOPNOTSUPP, 0}) {
        SCOPED_TRACE(err == 0 ? "answers 0" : std::strerror(err));
        ASSERT_TRUE(write_file(path, main));
        ASSERT_TRUE(write_file(copyPath, copy));
        ::unlink((dir / "link").c_str());
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (!refuse_kernel_copy(err)) return "SKIP: cannot filter system calls here";
            if (::chdir(dir.path().c_str()) != 0) return "chdir failed";
            Verdict v;
            std::string want = oracle_delete(main, u, 2 * u - 1);
            v.check(delete_at(path, u, 2 * u - 1).code == REBUILD_OK, "delete done");
            v.check(read_file(path) == want, "delete result");
            want = oracle_insert(want, copy, 2 * u);
            v.check(insert_at(path, copyPath, 2 * u).code == REBUILD_OK, "insert done");
            v.check(read_file(path) == want, "insert result");
            v.check(::link(path.c_str(), (dir / "link").c_str()) == 0, "second link");
            want = oracle_delete(want, 0, u - 1);
            v.check(delete_at(path, 0, u - 1).code == REBUILD_OK, "written back");
            v.check(read_file(dir / "link") == want, "write-back result");
            const int mainFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const int copyFd = ::open(copyPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
            v.check(copy_section(mainFd, copyFd, 0, u - 1, nullptr) == COPY_OK, "move done");
            ::close(mainFd);
            ::close(copyFd);
            v.check(read_file(copyPath) == copy + want.substr(0, static_cast<std::size_t>(u)),
                    "move result");
            v.check(temps_in(dir.path()).empty(), "no temporary file left");
            return v.text;
        }));
    }
}

TEST_P(RebuildFaults, AFileSizeLimitLeavesTheMainFileAsItWas) {
    TempDir dir(base());
    const std::string main = pattern_bytes(100 << 10, 27);
    ASSERT_TRUE(write_file(dir / "main.bin", main));
    ASSERT_TRUE(write_file(dir / "copy.bin", ""));
    CHILD_VERDICT(in_child([&]() -> std::string {
        // Writes past the limit then fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "SKIP: cannot limit file sizes";
        if (::chdir(dir.path().c_str()) != 0) return "chdir failed";
        Verdict v;
        const std::string path = dir / "main.bin";
        for (CopyMethod method : METHODS) {
            v.check(delete_at(path, 10, 19, {COPY_BLOCK_SIZE, method}).code == REBUILD_WRITE_ERROR,
                    "delete: write error");
            v.check(read_file(path) == main, "main file unchanged");
            v.check(temps_in(dir.path()).empty(), "no temporary file left");
            const int mainFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const int copyFd = ::open((dir / "copy.bin").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
            v.check(copy_section(mainFd, copyFd, 0, 99 << 10, nullptr, COPY_BLOCK_SIZE, method) ==
                        COPY_WRITE_ERROR,
                    "move: write error");
            v.check(read_file(dir / "copy.bin").empty(), "copy file cut back");
            ::close(mainFd);
            ::close(copyFd);
        }
        return v.text;
    }));
}

TEST_P(RebuildFaults, AnUnwritableDirectoryIsRebuiltByWritingBack) {
    // Root passes every permission check, so the child works as an unprivileged user. Its working
    // directory lies on another file system than the main file.
    TempDir top(base()), shm("/dev/shm");
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shm.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top / "locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((shm / "work").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((shm / "closed").c_str(), 0755), 0);
    ASSERT_EQ(::chown((shm / "work").c_str(), nobody, nobody), 0);
    const std::string path = top / "locked/main.bin", main = pattern_bytes(30000, 28);
    const std::string copyPath = shm / "work/copy.bin", copy = pattern_bytes(5000, 29);
    ASSERT_TRUE(write_file(path, main, 0666));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_TRUE(write_file(copyPath, copy, 0666));
    ASSERT_EQ(::chmod(copyPath.c_str(), 0666), 0);
    const ino_t ino = inode_of(path);
    CHILD_VERDICT(in_child([&]() -> std::string {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            return "SKIP: cannot drop to an unprivileged user";
        if (::access((top / "locked").c_str(), W_OK) == 0)
            return "SKIP: the directory is writable even so";
        Verdict v;
        if (::chdir((shm / "work").c_str()) != 0) return "chdir failed";
        for (CopyMethod method : METHODS) {
            v.check(write_file(path, main), "main file written");
            v.check(insert_at(path, copyPath, 20000, {4096, method}).code == REBUILD_OK,
                    "insert done");
            v.check(read_file(path) == oracle_insert(main, copy, 20000), "insert result");
            v.check(delete_at(path, 100, 199, {4096, method}).code == REBUILD_OK, "delete done");
            v.check(read_file(path) == oracle_delete(oracle_insert(main, copy, 20000), 100, 199),
                    "delete result");
            v.check(inode_of(path) == ino, "the same file");
            v.check(temps_in(shm / "work").empty(), "no temporary file left");
        }
        // Neither the main file's directory nor the working directory takes the temporary file.
        if (::chdir((shm / "closed").c_str()) != 0) return "chdir failed";
        v.check(write_file(path, main), "main file written again");
        v.check(delete_at(path, 0, 9).code == REBUILD_NO_TEMP, "no temporary file");
        v.check(insert_at(path, copyPath, 0).code == REBUILD_NO_TEMP, "no temporary file");
        v.check(read_file(path) == main, "main file unchanged");
        return v.text;
    }));
}

// 0 when the file holds old, 1 when it holds fresh, -1 otherwise; read through a small buffer.
int old_or_new(const std::string &path, const std::string &old, const std::string &fresh) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::vector<char> buf(1 << 20);
    bool isOld = true, isNew = true;
    std::size_t at = 0;
    for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;
         at += static_cast<std::size_t>(r)) {
        const std::string_view got(buf.data(), static_cast<std::size_t>(r));
        isOld = isOld && std::string_view(old).substr(std::min(at, old.size()), got.size()) == got;
        isNew =
            isNew && std::string_view(fresh).substr(std::min(at, fresh.size()), got.size()) == got;
    }
    ::close(fd);
    isOld = isOld && at == old.size();
    isNew = isNew && at == fresh.size();
    return isOld ? 0 : isNew ? 1 : -1;
}

TEST_P(RebuildFaults, AKillDuringTheRebuildLeavesTheOldOrTheNewContents) {
    TempDir dir(base());
    const std::string path = dir / "main.bin", link = dir / "link.bin";
    const std::string temp = path + REBUILD_KEPT_SUFFIX;
    const std::int64_t size = 64 << 20, start = size / 2, end = start + 15;
    const std::string old = pattern_bytes(static_cast<std::size_t>(size), 30);
    const std::string fresh = oracle_delete(old, start, end);
    // Kill points: when the child reports an offset at or past the given one, and then after a
    // pause in microseconds (the last ones fall into the sync and the rename or the write-back,
    // or after them); a pause below 0 lets the child finish.
    struct Moment {
        std::int64_t offset;
        int pauseUs;
    };
    const Moment renamed[] = {{0, 0},        {1 << 20, 0},  {size / 2, 0}, {size - 1, 0},
                              {size, 0},     {size, 300},   {size, 1000},  {size, 3000},
                              {size, 10000}, {size, 30000}, {size, -1}};
    // Each list ends with a rebuild let finish, so that a loaded machine, where every kill may come
    // before the placing, still sees the new contents once.
    const Moment writtenBack[] = {{size / 2, 0}, {size, 0},     {size, 3000}, {size, 10000},
                                  {size, 20000}, {size, 40000}, {size, -1}};
    for (bool twoLinks : {false, true}) {
        SCOPED_TRACE(twoLinks ? "written back" : "renamed");
        int sawOld = 0, sawNew = 0, sawKept = 0;
        for (const Moment &m :
             twoLinks ? std::span<const Moment>(writtenBack) : std::span<const Moment>(renamed)) {
            SCOPED_TRACE(testing::Message()
                         << "kill at " << m.offset << " + " << m.pauseUs << " us");
            ::unlink(temp.c_str());
            ::unlink(link.c_str());
            ::unlink(path.c_str()); // a new file: rewriting a truncated one flushes it on close
            ASSERT_TRUE(write_file(path, old));
            if (twoLinks) {
                ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
            }
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(fds[0]);
                if (::chdir(dir.path().c_str()) != 0) ::_exit(1);
                const int out = fds[1];
                auto report = [out](std::int64_t offset) {
                    if (::write(out, &offset, sizeof offset) < 0) return true;
                    ::usleep(300);
                    return false;
                };
                delete_at(path, start, end, {COPY_BLOCK_SIZE, COPY_KERNEL, report});
                ::_exit(0);
            }
            ::close(fds[1]);
            std::int64_t offset = -1;
            while (offset < m.offset && ::read(fds[0], &offset, sizeof offset) == sizeof offset) {
            }
            if (m.pauseUs > 0) ::usleep(static_cast<useconds_t>(m.pauseUs));
            if (m.pauseUs >= 0) ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ::close(fds[0]);
            const int now = old_or_new(path, old, fresh);
            if (now == 0)
                ++sawOld;
            else if (now == 1)
                ++sawNew;
            // A write-back cut short leaves a mix, but never without the new contents whole.
            else if (twoLinks && old_or_new(temp, old, fresh) == 1)
                ++sawKept;
            else
                ADD_FAILURE() << "neither the old nor the new contents are kept whole";
        }
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew + sawKept, 0);
    }
}

// Another program at work in the main file's directory while a rebuild copies: the callback, at
// its first call, does what the other program does.
struct Intruder {
    std::function<void()> act;
    bool done = false;
    ProgressFn report() {
        return [this](std::int64_t) {
            if (!done) {
                done = true;
                act();
            }
            return false;
        };
    }
};

TEST_P(RebuildRaces, AnotherEditorInTheSameDirectoryKeepsItsFileAndTheRebuildItsOwn) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string a = dir / "a.bin", b = dir / "b.bin", copyPath = dir / "copy.bin";
    const std::string mainA = pattern_bytes(40000, 40), mainB = pattern_bytes(30000, 41);
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    struct Case {
        const char *name;
        bool insert;
        bool nested; // the other editor runs a whole rebuild of b.bin; else it makes its file
    };
    const Case cases[] = {{"V beside a new tavek.ZZZ", false, false},
                          {"I beside a new tavek.ZWF", true, false},
                          {"V while V runs on b.bin", false, true},
                          {"I while I runs on b.bin", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string theirs = dir / (c.insert ? REBUILD_INSERT_TEMP : REBUILD_DELETE_TEMP);
        for (const char *name : {REBUILD_DELETE_TEMP, REBUILD_INSERT_TEMP})
            ::unlink((dir / name).c_str());
        ASSERT_TRUE(write_file(a, mainA));
        ASSERT_TRUE(write_file(b, mainB));
        Intruder other;
        other.act = [&] {
            if (!c.nested) {
                EXPECT_TRUE(write_file(theirs, "the other editor's file"));
                return;
            }
            EXPECT_EQ(c.insert ? insert_at(b, copyPath, 7).code : delete_at(b, 7, 9).code,
                      REBUILD_OK);
        };
        const Options o{4096, COPY_BUFFER, other.report()};
        const RebuildResult r = c.insert ? insert_at(a, copyPath, 5, o) : delete_at(a, 5, 9, o);
        EXPECT_EQ(r.code, REBUILD_OK);
        EXPECT_TRUE(other.done);
        EXPECT_TRUE(same_bytes(read_file(a), c.insert ? oracle_insert(mainA, "<ins>", 5)
                                                      : oracle_delete(mainA, 5, 9)));
        const std::string wantB = !c.nested  ? mainB
                                  : c.insert ? oracle_insert(mainB, "<ins>", 7)
                                             : oracle_delete(mainB, 7, 9);
        EXPECT_TRUE(same_bytes(read_file(b), wantB));
        if (!c.nested) {
            EXPECT_EQ(read_file(theirs), "the other editor's file");
            EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{theirs});
        } else {
            EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
        }
    }
}

// Bytes another program appends or writes while the rebuild copies are never lost: the new
// contents are dropped. A main file cut short under a running copy is a read error.
TEST_P(RebuildRaces, AMainFileChangedDuringTheCopyIsLeftAsTheOtherProgramLeftIt) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(64 << 10, 42);
    ASSERT_TRUE(write_file(copyPath, pattern_bytes(20000, 43)));
    auto append = [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_EQ(::write(fd, "appended", 8), 8);
        ::close(fd);
    };
    struct Case {
        const char *name;
        bool insert, twoLinks, cut;
        RebuildCode code;
    };
    const Case cases[] = {
        {"V, renamed, bytes appended", false, false, false, REBUILD_CHANGED},
        {"I, renamed, bytes appended", true, false, false, REBUILD_CHANGED},
        {"V, written back, bytes appended", false, true, false, REBUILD_CHANGED},
        {"I, written back, bytes appended", true, true, false, REBUILD_CHANGED},
        {"V, file cut short", false, false, true, REBUILD_READ_ERROR},
        {"I, file cut short", true, false, true, REBUILD_READ_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fresh_main(path, dir / "link", main, c.twoLinks));
        const ino_t ino = inode_of(path);
        Intruder other;
        other.act = [&] {
            if (c.cut) {
                EXPECT_EQ(::truncate(path.c_str(), 1000), 0);
            } else {
                append();
            }
        };
        const Options o{4096, COPY_BUFFER, other.report()};
        const std::int64_t start = 60000;
        const RebuildResult r =
            c.insert ? insert_at(path, copyPath, start, o) : delete_at(path, start, start + 99, o);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(same_bytes(read_file(path), c.cut ? main.substr(0, 1000) : main + "appended"));
        EXPECT_EQ(inode_of(path), ino);
        EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
    }
}

// The copy file cut or written by another program while I reads it: what was inserted would be
// neither its old bytes nor its new ones (a part cut off reads as a hole, so as zeros), so nothing
// is inserted.
TEST_P(RebuildRaces, ACopyFileChangedWhileItIsReadIsNotInserted) {
    constexpr std::int64_t KIB = 1024;
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(64 * KIB, 44);
    struct Case {
        const char *name;
        std::int64_t cutTo; // -1: bytes written at the start and the end instead
    };
    const Case cases[] = {
        {"cut after its first data", 4 * KIB}, {"cut to nothing", 0}, {"written", -1}};
    for (CopyMethod method : METHODS) {
        for (bool twoLinks : {false, true}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", method " << method
                                                << (twoLinks ? ", written back" : ", renamed"));
                ASSERT_TRUE(fresh_main(path, dir / "link", main, twoLinks));
                // Data, a hole, data: the first report comes after the first run is copied.
                ASSERT_TRUE(make_sparse(copyPath, 1024 * KIB, 0, pattern_bytes(4 * KIB, 45)));
                const int fd = ::open(copyPath.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_EQ(::pwrite(fd, "tail", 4, 512 * KIB), 4);
                ::close(fd);
                wait_for_clock(copyPath);
                const ino_t ino = inode_of(path);
                Intruder other;
                other.act = [&] {
                    if (c.cutTo >= 0) {
                        EXPECT_EQ(::truncate(copyPath.c_str(), c.cutTo), 0);
                        return;
                    }
                    const int w = ::open(copyPath.c_str(), O_WRONLY | O_CLOEXEC);
                    EXPECT_EQ(::pwrite(w, "HEAD", 4, 0), 4);
                    EXPECT_EQ(::pwrite(w, "TAIL", 4, 512 * KIB), 4);
                    ::close(w);
                };
                const RebuildResult r =
                    insert_at(path, copyPath, 0, {4 * KIB, method, other.report()});
                EXPECT_EQ(r.code, REBUILD_COPY_CHANGED);
                EXPECT_TRUE(same_bytes(read_file(path), main));
                EXPECT_EQ(inode_of(path), ino);
                EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

// What another program does in the instant between the rebuild's last check and its rename.
std::function<void(const char *)> beforeRename;

struct RenameHook {
    explicit RenameHook(std::function<void(const char *)> act) {
        beforeRename = std::move(act);
        rebuild_before_rename = [](const char *path) { beforeRename(path); };
    }
    ~RenameHook() {
        rebuild_before_rename = nullptr;
        beforeRename = nullptr;
    }
};

// Bytes another program writes to the main file after the last check, just before the rename,
// are kept: the replaced file stays as NAME.tavek-old (never over a file of that name), and the
// other program, writing on through its descriptor, goes on writing there. Without such a write
// no second name is left.
TEST_P(RebuildRaces, BytesWrittenJustBeforeTheRenameAreKeptInTheOldFile) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string old = std::string("main.bin") + REBUILD_OLD_SUFFIX;
    const std::string main = pattern_bytes(20000, 47);
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    enum Write { NOTHING, APPEND, OVERWRITE };
    struct Case {
        const char *name;
        bool insert;
        Write write;
        bool oldTaken; // a file of the old file's name is there already
    };
    const Case cases[] = {
        {"V, bytes appended", false, APPEND, false},
        {"I, bytes appended", true, APPEND, false},
        {"V, a byte overwritten in place", false, OVERWRITE, false},
        {"I, nothing written", true, NOTHING, false},
        {"V, bytes appended, the old name taken", false, APPEND, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &f : temps_in(dir.path()))
            ::unlink(f.c_str());
        ASSERT_TRUE(write_file(path, main));
        // A modification time long past, so that a write in the same clock tick still shows.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        if (c.oldTaken) {
            ASSERT_TRUE(write_file(dir / old, "the user's"));
        }
        int writer = -1;
        RenameHook hook([&](const char *target) {
            EXPECT_EQ(std::string(target), path);
            if (c.write == NOTHING) return;
            writer = ::open(target, O_WRONLY | O_CLOEXEC | (c.write == APPEND ? O_APPEND : 0));
            EXPECT_EQ(c.write == APPEND ? ::write(writer, "in the window", 13)
                                        : ::pwrite(writer, "in the window", 13, 100),
                      13);
        });
        const RebuildResult r = c.insert ? insert_at(path, copyPath, 5) : delete_at(path, 5, 9);
        EXPECT_EQ(r.code, REBUILD_OK);
        EXPECT_TRUE(same_bytes(read_file(path), c.insert ? oracle_insert(main, "<ins>", 5)
                                                         : oracle_delete(main, 5, 9)));
        std::string theirs = main;
        if (c.write == APPEND) theirs += "in the window";
        if (c.write == OVERWRITE) theirs.replace(100, 13, "in the window");
        if (c.write == APPEND) {
            EXPECT_EQ(::write(writer, " and after", 10), 10);
            theirs += " and after";
        }
        if (writer >= 0) ::close(writer);
        std::vector<std::string> left = temps_in(dir.path());
        if (c.oldTaken) {
            EXPECT_EQ(read_file(dir / old), "the user's");
            std::erase(left, dir / old);
        }
        if (c.write == NOTHING) {
            EXPECT_EQ(r.oldPath, "");
            EXPECT_EQ(left, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(left, std::vector<std::string>{dir / r.oldPath});
        if (c.oldTaken) {
            EXPECT_EQ(r.oldPath.rfind(old + ".", 0), 0u) << r.oldPath;
        } else {
            EXPECT_EQ(r.oldPath, old);
        }
        EXPECT_TRUE(same_bytes(read_file(dir / r.oldPath), theirs));
    }
}

// Another program that writes a new file and renames it over the main file just before the
// rebuild's rename: its file stays under the name and the rebuild is dropped.
TEST_P(RebuildRaces, AFileRenamedOverTheMainFileJustBeforeTheRenameStays) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(20000, 48), theirs = pattern_bytes(3000, 49);
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    for (bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert" : "delete");
        ASSERT_TRUE(write_file(path, main));
        RenameHook hook([&](const char *target) {
            EXPECT_TRUE(write_file(dir / "theirs.tmp", theirs));
            EXPECT_EQ(::rename((dir / "theirs.tmp").c_str(), target), 0);
        });
        const RebuildResult r = insert ? insert_at(path, copyPath, 5) : delete_at(path, 5, 9);
        EXPECT_EQ(r.code, REBUILD_CHANGED);
        EXPECT_TRUE(same_bytes(read_file(path), theirs));
        EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
    }
}

// Another program that renames a file over the rebuild's temporary file just before the rename:
// the main file and the other program's file stay, and the rebuild fails.
TEST_P(RebuildRaces, AFileRenamedOverTheTemporaryFileJustBeforeTheRenameStays) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(20000, 50), theirs = pattern_bytes(3000, 51);
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    for (bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert" : "delete");
        ASSERT_TRUE(write_file(path, main));
        std::string taken;
        RenameHook hook([&](const char *) {
            for (const std::string &f : temps_in(dir.path()))
                if (f.find(REBUILD_OLD_SUFFIX) == std::string::npos) taken = f;
            ASSERT_NE(taken, "");
            EXPECT_TRUE(write_file(dir / "theirs.tmp", theirs));
            EXPECT_EQ(::rename((dir / "theirs.tmp").c_str(), taken.c_str()), 0);
        });
        const RebuildResult r = insert ? insert_at(path, copyPath, 5) : delete_at(path, 5, 9);
        EXPECT_NE(r.code, REBUILD_OK);
        EXPECT_TRUE(same_bytes(read_file(path), main));
        EXPECT_TRUE(same_bytes(read_file(taken), theirs));
        EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{taken});
        ::unlink(taken.c_str());
    }
}

// The rebuild's renames go through here: while renamesLeft is 0 or more, that many more pass and
// the ones after fail with EIO, as a rename that the file system refuses all at once.
int renamesLeft = -1;
extern "C" int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
                         unsigned int flags) {
    if (renamesLeft == 0) {
        errno = EIO;
        return -1;
    }
    if (renamesLeft > 0) --renamesLeft;
    return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

// Should the exchange that puts back another program's file renamed over the temporary file fail,
// the old file stands under the temporary file's name: it stays there, and the rebuild fails.
TEST_P(RebuildRaces, AnOldFileThatCannotGetItsNameBackStaysUnderTheTemporaryName) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin";
    const std::string main = pattern_bytes(20000, 52), theirs = pattern_bytes(3000, 53);
    ASSERT_TRUE(write_file(path, main));
    std::string taken;
    RenameHook hook([&](const char *) {
        for (const std::string &f : temps_in(dir.path()))
            if (f.find(REBUILD_OLD_SUFFIX) == std::string::npos) taken = f;
        ASSERT_NE(taken, "");
        EXPECT_TRUE(write_file(dir / "theirs.tmp", theirs));
        EXPECT_EQ(::rename((dir / "theirs.tmp").c_str(), taken.c_str()), 0);
        renamesLeft = 1;
    });
    const RebuildResult r = delete_at(path, 5, 9);
    const bool exchanged = renamesLeft == 0;
    renamesLeft = -1;
    if (!exchanged) GTEST_SKIP() << "no exchange of two names here";
    EXPECT_NE(r.code, REBUILD_OK);
    EXPECT_TRUE(same_bytes(read_file(path), theirs));
    EXPECT_TRUE(same_bytes(read_file(taken), main)); // the old file, under the unique name
}

// A POSIX access ACL as the kernel stores it in system.posix_acl_access: the owner rw-, user
// 65534 ---, the group r--, mask r--, others r--.
std::string access_acl() {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, 0, 65534}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 4, ~0u}};
    std::string acl(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (const Entry &e : entries)
        acl.append(reinterpret_cast<const char *>(&e), sizeof e);
    return acl;
}

std::string xattr_of(const std::string &path, const char *name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

TEST_P(RebuildAttributes, TheAccessAclAndUserAttributesAreKept) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(5000, 44), acl = access_acl();
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    for (bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert" : "delete");
        ASSERT_TRUE(write_file(path, main, 0640));
        if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0 ||
            ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "no extended attributes or ACLs here";
        struct stat before, after;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const RebuildResult r = insert ? insert_at(path, copyPath, 10) : delete_at(path, 10, 19);
        ASSERT_EQ(r.code, REBUILD_OK);
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(xattr_of(path, "user.note"), "kept");
        EXPECT_EQ(xattr_of(path, "system.posix_acl_access"), acl);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_NE(after.st_ino, before.st_ino); // put in place by a rename
        ::unlink(path.c_str());
    }
}

TEST_P(RebuildAttributes, AnAttributeThatCannotBeCopiedKeepsTheFileByWritingBack) {
    // An unprivileged user may read a file capability but not set one: the new file could not
    // carry it, so the old file is written back and keeps every attribute it has.
    TempDir dir(base());
    const uid_t nobody = 65534;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "main.bin", main = pattern_bytes(9000, 45);
    ASSERT_TRUE(write_file(path, main, 0666));
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    // Version 2 capabilities, CAP_NET_BIND_SERVICE permitted.
    const std::uint32_t cap[5] = {0x02000000, 1u << 10, 0, 0, 0};
    if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0 ||
        ::setxattr(path.c_str(), "security.capability", cap, sizeof cap, 0) != 0)
        GTEST_SKIP() << "cannot set the attributes here";
    const ino_t ino = inode_of(path);
    CHILD_VERDICT(in_child([&]() -> std::string {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            return "SKIP: cannot drop to an unprivileged user";
        if (::chdir(dir.path().c_str()) != 0) return "chdir failed";
        Verdict v;
        v.check(delete_at(path, 100, 199).code == REBUILD_OK, "delete done");
        v.check(read_file(path) == oracle_delete(main, 100, 199), "delete result");
        v.check(inode_of(path) == ino, "the same file");
        v.check(xattr_of(path, "user.note") == "kept", "attribute kept");
        v.check(temps_in(dir.path()).empty(), "no temporary file left");
        return v.text;
    }));
}

// Another user's file that the user may write through its group or its others bits: a new file
// would belong to the user (and the user's group where the process is not in the file's), so the
// file is written back and keeps its owner, its group and its mode.
TEST_P(RebuildAttributes, AnotherUsersWritableFileKeepsItsOwnerAndGroup) {
    TempDir dir(base());
    const uid_t nobody = 65534, owner = 1234;
    const gid_t shared = 5678, other = 5679;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const struct {
        const char *name;
        gid_t group;
        mode_t mode;
    } cases[] = {
        {"written through the file's group", shared, 0660},
        {"written through the others bits", other, 0666},
    };
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(9000, 46), copy = "<ins>";
    ASSERT_TRUE(write_file(copyPath, copy, 0666));
    ASSERT_EQ(::chmod(copyPath.c_str(), 0666), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(path, main));
        ASSERT_EQ(::chown(path.c_str(), owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const ino_t ino = inode_of(path);
        CHILD_VERDICT(in_child([&]() -> std::string {
            if (::setgroups(1, &shared) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                return "SKIP: cannot drop to an unprivileged user";
            if (::chdir(dir.path().c_str()) != 0) return "chdir failed";
            Verdict v;
            v.check(delete_at(path, 100, 199).code == REBUILD_OK, "delete done");
            v.check(insert_at(path, copyPath, 10).code == REBUILD_OK, "insert done");
            v.check(read_file(path) == oracle_insert(oracle_delete(main, 100, 199), copy, 10),
                    "result");
            v.check(inode_of(path) == ino, "the same file");
            v.check(temps_in(dir.path()).empty(), "no temporary file left");
            return v.text;
        }));
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

// A directory's default ACL gives a new file an access ACL: the rebuilt file loses it when the old
// file had none, so that it grants nobody more than the old one did.
TEST_P(RebuildAttributes, AnAclTheDirectoryGivesTheNewFileIsRemoved) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(5000, 46), acl = access_acl();
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    for (bool insert : {false, true}) {
        SCOPED_TRACE(insert ? "insert" : "delete");
        ::removexattr(dir.path().c_str(), "system.posix_acl_default");
        ASSERT_TRUE(write_file(path, main, 0640)); // made before the default ACL: it has none
        ASSERT_EQ(xattr_of(path, "system.posix_acl_access"), "<none>");
        if (::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) !=
            0)
            GTEST_SKIP() << "no default ACLs here";
        const RebuildResult r = insert ? insert_at(path, copyPath, 10) : delete_at(path, 10, 19);
        ASSERT_EQ(r.code, REBUILD_OK);
        EXPECT_EQ(xattr_of(path, "system.posix_acl_access"), "<none>");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ::unlink(path.c_str());
    }
}

// Before the new contents take the main file's place the file is looked at again: a write of the
// same size by another program meanwhile is kept (its modification time tells it), and a file
// another program renamed over the name is not replaced.
TEST_P(RebuildRaces, AWriteOrARenameByAnotherProgramDuringTheRebuildIsKept) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string main = pattern_bytes(64 << 10, 47), theirs = pattern_bytes(1000, 48);
    ASSERT_TRUE(write_file(copyPath, "<ins>"));
    struct Case {
        const char *name;
        bool insert, twoLinks, rename;
        RebuildCode code;
    };
    const Case cases[] = {
        {"V, same-size write", false, false, false, REBUILD_CHANGED},
        {"I, same-size write", true, false, false, REBUILD_CHANGED},
        {"V written back, same-size write", false, true, false, REBUILD_CHANGED},
        {"V, renamed over", false, false, true, REBUILD_MAIN_ERROR},
        {"I, renamed over", true, false, true, REBUILD_MAIN_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fresh_main(path, dir / "link", main, c.twoLinks));
        std::string left = main;
        Intruder other;
        other.act = [&] {
            if (c.rename) {
                ASSERT_TRUE(write_file(dir / "theirs.new", theirs));
                ASSERT_EQ(::rename((dir / "theirs.new").c_str(), path.c_str()), 0);
                left = theirs;
                return;
            }
            // Later than the file's last write, as another program's write comes.
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            for (timespec now{};;) {
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                if (now.tv_sec > st.st_mtim.tv_sec ||
                    (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec > st.st_mtim.tv_nsec))
                    break;
                ::usleep(1000);
            }
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_EQ(::pwrite(fd, "THEIRS", 6, 30000), 6);
            ::close(fd);
            left.replace(30000, 6, "THEIRS");
        };
        const Options o{4096, COPY_BUFFER, other.report()};
        const RebuildResult r =
            c.insert ? insert_at(path, copyPath, 100, o) : delete_at(path, 100, 199, o);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(same_bytes(read_file(path), left));
        EXPECT_EQ(temps_in(dir.path()), std::vector<std::string>{});
    }
}

// Blocks a file takes on the disk, in bytes.
std::int64_t disk_bytes(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// A sparse file: data where the text says 'D', holes of a MiB where it says '.'.
std::string make_holey(const std::string &path, const char *layout) {
    constexpr std::size_t MIB = 1 << 20;
    std::string contents;
    for (const char *p = layout; *p != '\0'; ++p)
        contents += *p == 'D' ? pattern_bytes(MIB, static_cast<unsigned>(p - layout))
                              : std::string(MIB, '\0');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t i = 0; layout[i] != '\0'; ++i) {
        if (layout[i] == 'D') {
            EXPECT_EQ(::pwrite(fd, contents.data() + i * MIB, MIB, static_cast<off_t>(i * MIB)),
                      static_cast<ssize_t>(MIB));
        }
    }
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(contents.size())), 0);
    ::close(fd);
    return contents;
}

TEST_P(RebuildSparse, HolesStayHolesAndCountAsProgress) {
    constexpr std::int64_t MIB = 1 << 20;
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string copy = make_holey(copyPath, "..D..");
    struct Case {
        const char *name;
        const char *layout;
        bool insert, twoLinks;
        std::int64_t start, end;
        std::int64_t dataMiB; // the data the result holds
    };
    // Holes of the old file and the copy file stay holes; where the written-back file had data
    // and the new contents have a hole, the old bytes go (here the first MiB of data moves away).
    const Case cases[] = {
        {"V, renamed", "D......D..", false, false, 1 * MIB, 2 * MIB - 1, 2},
        {"I, renamed", "D......D..", true, false, 5 * MIB, 0, 3},
        {"V, written back over data", "D..D......", false, true, 0, MIB - 1, 1},
        {"I, written back", "D......D..", true, true, 3 * MIB, 0, 3},
    };
    for (CopyMethod method : METHODS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", method " << method);
            ::unlink((dir / "link").c_str());
            const std::string main = make_holey(path, c.layout);
            if (c.twoLinks) {
                ASSERT_EQ(::link(path.c_str(), (dir / "link").c_str()), 0);
            }
            Recorder rec;
            const Options o{MIB, method, rec.report()};
            const RebuildResult r = c.insert ? insert_at(path, copyPath, c.start, o)
                                             : delete_at(path, c.start, c.end, o);
            ASSERT_EQ(r.code, REBUILD_OK);
            EXPECT_TRUE(same_bytes(read_file(path), c.insert
                                                        ? oracle_insert(main, copy, c.start)
                                                        : oracle_delete(main, c.start, c.end)));
            EXPECT_LE(disk_bytes(path), c.dataMiB * MIB + 64 * 1024);
            // Every step of the main file is a block of data or a hole: there are few of them.
            EXPECT_LE(rec.offsets.size(), 12u);
            EXPECT_EQ(rec.offsets.back(), static_cast<std::int64_t>(main.size()));
            // A stop asked for after a hole leaves the file as it was.
            Recorder stop;
            stop.stopAt = 1;
            ASSERT_TRUE(write_file(path, main));
            EXPECT_EQ((c.insert ? insert_at(path, copyPath, c.start, {MIB, method, stop.report()})
                                : delete_at(path, c.start, c.end, {MIB, method, stop.report()}))
                          .code,
                      REBUILD_ABORTED);
            EXPECT_TRUE(same_bytes(read_file(path), main));
        }
    }
}

// A file system that preallocates past the end of a file while it grows (XFS does, in proportion
// to the run just written) must not leave that space in the new file where a hole follows a long
// run of data: the hole would take as much of the disk as the data.
TEST_P(RebuildSparse, AHoleAfterALongRunOfDataTakesNoSpace) {
    constexpr std::int64_t MIB = 1 << 20;
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::string path = dir / "main.bin", copyPath = dir / "copy.bin";
    const std::string copy = make_holey(copyPath, "DDDDDDDDDDDDDDDD....");
    struct Case {
        const char *name;
        bool insert;
        std::int64_t start, end;
        std::int64_t dataMiB;
    };
    const Case cases[] = {
        {"V of 16 bytes", false, 5, 20, 16},
        {"V of a block", false, 0, 4095, 16},
        {"I at the start", true, 0, 0, 32},
    };
    for (CopyMethod method : METHODS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", method " << method);
            const std::string main = make_holey(path, "DDDDDDDDDDDDDDDD................");
            const Options o{COPY_BLOCK_SIZE, method};
            const RebuildResult r = c.insert ? insert_at(path, copyPath, c.start, o)
                                             : delete_at(path, c.start, c.end, o);
            ASSERT_EQ(r.code, REBUILD_OK);
            EXPECT_TRUE(same_bytes(read_file(path), c.insert
                                                        ? oracle_insert(main, copy, c.start)
                                                        : oracle_delete(main, c.start, c.end)));
            EXPECT_LE(disk_bytes(path), c.dataMiB * MIB + 64 * 1024);
        }
    }
}

// The blocks of a file, one letter each: 'S' where FIEMAP says the block is shared with another
// file, '.' where not; "<fiemap failed>" when it cannot say.
std::string shared_blocks(const std::string &path, std::int64_t block) {
    constexpr unsigned MAX = 256;
    std::vector<unsigned char> buf(sizeof(struct fiemap) + MAX * sizeof(struct fiemap_extent));
    auto *map = reinterpret_cast<struct fiemap *>(buf.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = MAX;
    struct stat st;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && ::ioctl(fd, FS_IOC_FIEMAP, map) == 0 &&
                    map->fm_mapped_extents < MAX;
    if (fd >= 0) ::close(fd);
    if (!ok) return "<fiemap failed>";
    std::string blocks(static_cast<std::size_t>((st.st_size + block - 1) / block), '.');
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        const struct fiemap_extent &e = map->fm_extents[i];
        if ((e.fe_flags & FIEMAP_EXTENT_SHARED) == 0) continue;
        for (std::uint64_t at = e.fe_logical; at < e.fe_logical + e.fe_length; at += block)
            if (at / block < blocks.size()) blocks[at / block] = 'S';
    }
    return blocks;
}

// Where the file system shares blocks between files, the blocks a rebuild leaves unchanged stay
// shared with a copy made before: the part before the section, and the part after it when the
// shift is whole blocks (otherwise it is copied, a partial first block and all). The write-back
// and M share too.
TEST_P(RebuildSharing, UnchangedBlocksStaySharedWithACopyMadeBefore) {
    TempDir dir(base());
    InDir cwd(dir.path());
    const std::int64_t u = fs_block(dir.path());
    const std::string path = dir / "main.bin", before = dir / "before.bin", copy = dir / "copy.bin";
    const std::string main = pattern_bytes(static_cast<std::size_t>(16 * u), 52);
    {
        ASSERT_TRUE(write_file(path, main));
        ASSERT_TRUE(write_file(before, ""));
        const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(before.c_str(), O_WRONLY | O_CLOEXEC);
        const bool cloned = ::ioctl(to, FICLONE, from) == 0;
        const int err = errno;
        ::close(from);
        ::close(to);
        if (!cloned) GTEST_SKIP() << GetParam() << " shares no blocks: " << std::strerror(err);
    }
    struct Case {
        const char *name;
        bool insert, twoLinks;
        std::int64_t start, count; // the section's length, or the copy file's
        const char *shared;        // the blocks of the result
    };
    const Case cases[] = {
        {"V of a block at a block boundary", false, false, 2 * u, u, "SSSSSSSSSSSSSSS"},
        {"V of a block inside a block", false, false, 2 * u + 100, u, "SS.SSSSSSSSSSSS"},
        {"V of 16 bytes", false, false, 4 * u + 100, 16, "SSSS............"},
        {"V of a block, written back", false, true, 2 * u, u, "SSSSSSSSSSSSSSS"},
        {"I of a block at a block boundary", true, false, 3 * u, u, "SSSSSSSSSSSSSSSSS"},
        {"I of a block inside a block", true, false, 3 * u + 100, u, "SSS..SSSSSSSSSSSS"},
        {"I of 16 bytes", true, false, 3 * u, 16, "SSS.............."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((dir / "link").c_str());
        // A fresh copy of the main file that shares every block with the copy made before.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        {
            ASSERT_TRUE(write_file(path, ""));
            const int from = ::open(before.c_str(), O_RDONLY | O_CLOEXEC);
            const int to = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_EQ(::ioctl(to, FICLONE, from), 0);
            ::close(from);
            ::close(to);
        }
        if (c.twoLinks) {
            ASSERT_EQ(::link(path.c_str(), (dir / "link").c_str()), 0);
        }
        const std::string inserted = pattern_bytes(static_cast<std::size_t>(c.count), 53);
        if (c.insert) {
            ASSERT_TRUE(write_file(copy, inserted));
        }
        const ino_t ino = inode_of(path);
        const RebuildResult r = c.insert ? insert_at(path, copy, c.start)
                                         : delete_at(path, c.start, c.start + c.count - 1);
        ASSERT_EQ(r.code, REBUILD_OK);
        EXPECT_TRUE(same_bytes(read_file(path),
                               c.insert ? oracle_insert(main, inserted, c.start)
                                        : oracle_delete(main, c.start, c.start + c.count - 1)));
        EXPECT_EQ(inode_of(path) == ino, c.twoLinks);
        EXPECT_EQ(shared_blocks(path, u), c.shared);
    }
    // M of four blocks from a block boundary into an empty copy file shares them; into one that
    // holds a few bytes already it copies them.
    for (const char *had : {"", "0123456789"}) {
        SCOPED_TRACE(testing::Message()
                     << "M into a copy file of " << std::strlen(had) << " bytes");
        ASSERT_TRUE(write_file(copy, had));
        const int mainFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int copyFd = ::open(copy.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_EQ(copy_section(mainFd, copyFd, 2 * u, 6 * u - 1, nullptr), COPY_OK);
        ::fsync(copyFd);
        ::close(mainFd);
        ::close(copyFd);
        const std::string now = read_file(path);
        EXPECT_TRUE(same_bytes(read_file(copy), had + now.substr(2 * u, 4 * u)));
        EXPECT_EQ(shared_blocks(copy, u), *had == '\0' ? "SSSS" : ".....");
    }
}

TEST_P(RebuildKept, AnUnfinishedWriteBackIsFoundAndNeverOverwritten) {
    TempDir dir(base());
    InDir cwd(dir.path());
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const std::string path = dir / "sub/main.bin", kept = path + REBUILD_KEPT_SUFFIX;
    const std::string main = pattern_bytes(3000, 46);
    ASSERT_TRUE(write_file(path, main));
    ASSERT_EQ(::symlink("sub/main.bin", (dir / "link").c_str()), 0);
    std::string found = "untouched";
    EXPECT_EQ(rebuild_leftover("sub/main.bin", found), -1);
    EXPECT_EQ(found, "untouched");
    ASSERT_TRUE(write_file(kept, "complete new contents"));
    // Named from the working directory, beside the file a symbolic link leads to.
    for (const char *name : {"sub/main.bin", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rebuild_leftover(name, found), 0);
        EXPECT_EQ(found, std::string("sub/main.bin") + REBUILD_KEPT_SUFFIX);
    }
    // A rename does not need the kept name; a write-back does and leaves it to the user.
    ASSERT_EQ(delete_at(path, 0, 9).code, REBUILD_OK);
    ASSERT_EQ(::link(path.c_str(), (dir / "second").c_str()), 0);
    const RebuildResult r = delete_at(path, 0, 9);
    EXPECT_EQ(r.code, REBUILD_UNFINISHED);
    EXPECT_EQ(r.tempPath, std::string("sub/main.bin") + REBUILD_KEPT_SUFFIX);
    EXPECT_TRUE(same_bytes(read_file(path), main.substr(10)));
    EXPECT_EQ(read_file(kept), "complete new contents");
    // A kept file in the working directory, where a main file in a closed directory keeps it.
    ASSERT_EQ(::unlink(kept.c_str()), 0);
    ASSERT_TRUE(write_file(dir / "main.bin.tavek-new", "x"));
    EXPECT_EQ(rebuild_leftover("sub/main.bin", found), 0);
    EXPECT_EQ(found, "main.bin.tavek-new");
}

} // namespace

// Run once per file system (--gtest_filter='On/*/xfs'): 77, which the test driver counts as a
// skip, when the file system could not be had and every test was skipped.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    const testing::UnitTest &u = *testing::UnitTest::GetInstance();
    return rc == 0 && u.successful_test_count() == 0 && u.skipped_test_count() > 0 ? 77 : rc;
}
