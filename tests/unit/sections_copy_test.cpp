// Tests of the block copies: ranges across tiny blocks, pad runs, section moves and their undo.
#include "files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/copy.h"

namespace {

using namespace testfiles;

// Runs copy_range, copy_pad and copy_section mostly on temporary files and compares what ends up
// on disk with strings built in memory. The range test and the first section test repeat their
// cases for both copy methods and several block sizes, so the result must depend on neither. Files
// supplies a new pair of files with open descriptors, and moved works out what a section move has
// to append. A Recorder passed as the progress callback logs the offsets or asks for a stop, which
// is how the step reports and the undo are checked.
constexpr std::size_t BLOCKS[] = {1, 3, 7, 4096, COPY_BLOCK_SIZE};
constexpr CopyMethod METHODS[] = {COPY_KERNEL, COPY_BUFFER};

// What a move of start..end must append: the bytes of the main file in that range.
std::string moved(const std::string &main, std::int64_t start, std::int64_t end) {
    const std::int64_t size = static_cast<std::int64_t>(main.size());
    // The end is inclusive, so end == start is still one byte; only end < start is empty.
    if (start >= size || end < start) return "";
    // An end past the file is cut to its last byte: with 64 bytes, 40..1000 becomes 40..63, which
    // is 24 bytes.
    return main.substr(static_cast<std::size_t>(start),
                       static_cast<std::size_t>(std::min(end, size - 1) - start + 1));
}

// The directory is declared first because the paths are built from it. It is also destroyed last,
// after the destructor body has closed both descriptors.
struct Files {
    TempDir dir;
    std::string mainPath = dir / "main.bin", copyPath = dir / "copy.bin";
    int mainFd = -1, copyFd = -1;
    Files(const std::string &main, const std::string &copy) {
        EXPECT_TRUE(write_file(mainPath, main));
        EXPECT_TRUE(write_file(copyPath, copy));
        mainFd = ::open(mainPath.c_str(), O_RDWR | O_CLOEXEC);
        // Opened for appending, so that the section tests can check that this flag survives a
        // move.
        copyFd = ::open(copyPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    }
    ~Files() {
        ::close(mainFd);
        ::close(copyFd);
    }
};

TEST(CopyRange, CopiesTheRangeAcrossBlockSeamsAndReportsEachStep) {
    // With 10000 bytes the last case is the whole file, and a read of 2000 bytes from c.in + 9000
    // runs past the end in every case.
    const std::string src = pattern_bytes(10000, 1);
    struct Case {
        std::int64_t in, out, count;
    };
    // Shifted within the page, and lined up alike (where the kernel may copy).
    const Case cases[] = {{101, 4, 500}, {4096 + 5, 5, 5000}, {0, 0, 10000}};
    for (CopyMethod method : METHODS) {
        for (std::size_t block : BLOCKS) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << "method " << method << ", block " << block
                                                << ", " << c.in << " to " << c.out);
                Files f(src, "0123456789");
                // A second descriptor without O_APPEND is needed, because on Linux an appending
                // one writes at the end whatever offset is given.
                const int out = ::open(f.copyPath.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(out, 0);
                Recorder rec;
                // Over the tail of an existing file, at an explicit offset.
                ASSERT_EQ(
                    copy_range(f.mainFd, c.in, out, c.out, c.count, rec.report(), block, method),
                    COPY_OK);
                // For 101 to 4 with count 500, the file must be "0123" followed by source bytes
                // 101 to 600.
                EXPECT_TRUE(
                    same_bytes(read_file(f.copyPath), std::string("0123456789").substr(0, c.out) +
                                                          src.substr(c.in, c.count)));
                ASSERT_FALSE(rec.offsets.empty());
                // Reports are positions in the source, not in the target or byte counts: the first
                // case must finish at 101 + 500 = 601.
                EXPECT_EQ(rec.offsets.back(), c.in + c.count);
                std::int64_t last = c.in;
                for (std::int64_t o : rec.offsets) {
                    // Each report must move forward, by one block at most; a shorter step is
                    // allowed.
                    EXPECT_GT(o, last);
                    EXPECT_LE(o - last, static_cast<std::int64_t>(block));
                    last = o;
                }
                // A source that ends early is a read error.
                EXPECT_EQ(
                    copy_range(f.mainFd, c.in + 9000, out, c.out, 2000, nullptr, block, method),
                    COPY_READ_ERROR);
                ::close(out);
            }
        }
    }
}

TEST(CopyPad, AppendsTheCountOfBytesInBlocks) {
    struct Case {
        std::int64_t count;
        std::size_t block;
        bool append;
    };
    // Covers an empty run, whole blocks and a short last block: 65535 in blocks of 7 is 9362
    // blocks and 1 byte over.
    const Case cases[] = {{0, 7, true},
                          {1, 7, true},
                          {3, 1, false},
                          {65535, 7, true},
                          {65535, COPY_BLOCK_SIZE, false},
                          {100000, 4096, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", block " << c.block);
        TempDir dir;
        const std::string path = dir / "f";
        ASSERT_TRUE(write_file(path, "head"));
        // Without O_APPEND the system does not move writes to the end, so copy_pad has to get
        // there itself.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1); // the run goes to the end wherever fd stands
        EXPECT_EQ(copy_pad(fd, 0xA5, c.count, c.block), COPY_OK);
        ::close(fd);
        EXPECT_TRUE(same_bytes(read_file(path),
                               "head" + std::string(static_cast<std::size_t>(c.count), '\xA5')));
    }
}

TEST(CopyPad, ReportsATargetWithoutAnEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe cannot seek. Its read end is still open and 3 bytes would fit, so a plain write would
    // succeed; the error has to come from looking for the end.
    EXPECT_EQ(copy_pad(fds[1], 'A', 3), COPY_SEEK_ERROR);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(CopySection, AppendsStartToEndOrWhatTheFileHas) {
    const std::string main = pattern_bytes(64, 2);
    struct Case {
        std::int64_t start, end;
    };
    // Inside, the whole file, one byte, end past the end, start past the end, end before start.
    const Case cases[] = {{0x10, 0x1F}, {0, 63},   {5, 5},     {40, 1000},
                          {63, 63},     {64, 100}, {500, 600}, {20, 10}};
    for (CopyMethod method : METHODS) {
        for (std::size_t block : {std::size_t(1), std::size_t(5), COPY_BLOCK_SIZE}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << "method " << method << ", block " << block
                                                << ", " << c.start << ".." << c.end);
                Files f(main, "old");
                // A new descriptor stands at 0, so moving it to 1 lets the check below tell a
                // restored position from a reset one.
                ASSERT_EQ(::lseek(f.copyFd, 1, SEEK_SET), 1);
                // A range partly or wholly outside the file is still COPY_OK here, whereas
                // copy_range reports a source that ends early as a read error.
                EXPECT_EQ(copy_section(f.mainFd, f.copyFd, c.start, c.end, nullptr, block, method),
                          COPY_OK);
                EXPECT_TRUE(same_bytes(read_file(f.copyPath), "old" + moved(main, c.start, c.end)));
                EXPECT_TRUE(same_bytes(read_file(f.mainPath), main));
                // The copy file's flags and position are its own again.
                EXPECT_NE(::fcntl(f.copyFd, F_GETFL) & O_APPEND, 0);
                EXPECT_EQ(::lseek(f.copyFd, 0, SEEK_CUR), 1);
            }
        }
    }
}

TEST(CopySection, AMainFileThatIsAlsoTheCopyFileGetsItsOwnBytesAppended) {
    const std::string main = pattern_bytes(50, 3);
    for (CopyMethod method : METHODS) {
        Files f(main, "");
        const int self = ::open(f.mainPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(self, 0);
        // The end must be fixed before the first append. The file has 50 bytes, so 10..80 means
        // 10..49 and 40 bytes are added; if the growing file were measured again, the copy would
        // go on into its own output.
        EXPECT_EQ(copy_section(f.mainFd, self, 10, 80, nullptr, 4, method), COPY_OK);
        ::close(self);
        EXPECT_TRUE(same_bytes(read_file(f.mainPath), main + main.substr(10)));
    }
}

TEST(CopySection, AnAbortOrAReadErrorLeavesTheCopyFileAsItWas) {
    const std::string main = pattern_bytes(100, 4);
    for (CopyMethod method : METHODS) {
        // The range 10..80 is 71 bytes, or nine steps in full blocks of 8, the last of 7 bytes.
        // Stopping at 9 therefore asks for the undo when everything has already been copied.
        for (std::size_t stopAt : {1, 2, 9}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", stop at " << stopAt);
            Files f(main, "kept");
            Recorder rec;
            rec.stopAt = stopAt;
            EXPECT_EQ(copy_section(f.mainFd, f.copyFd, 10, 80, rec.report(), 8, method),
                      COPY_ABORTED);
            // No further report may follow the one that asked to stop.
            EXPECT_EQ(rec.offsets.size(), stopAt);
            EXPECT_EQ(read_file(f.copyPath), "kept");
        }
        // A directory has a size but no bytes to read.
        Files f(main, "kept");
        TempDir other;
        const int dirFd = ::open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
        struct stat st;
        ASSERT_EQ(::fstat(dirFd, &st), 0);
        // With a size of 0 the range would start past the end, which counts as an empty move and
        // succeeds, so the read error would never be reached.
        ASSERT_GT(st.st_size, 0);
        EXPECT_EQ(copy_section(dirFd, f.copyFd, 0, 10, nullptr, 4, method), COPY_READ_ERROR);
        ::close(dirFd);
        EXPECT_EQ(read_file(f.copyPath), "kept");
        // A negative start is refused with a seek error, unlike a start past the end, which moves
        // nothing and succeeds.
        EXPECT_EQ(copy_section(f.mainFd, f.copyFd, -1, 10, nullptr, 4, method), COPY_SEEK_ERROR);
    }
}

} // namespace
