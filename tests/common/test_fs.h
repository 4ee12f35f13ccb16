// File systems for the tests and benchmarks that must see each kind: the working directory's,
// tmpfs, and XFS (with reflink), Btrfs and ext4 on loop images that the process makes itself.
//
// A loop image is mounted once per process, in a mount namespace of the process's own, from a
// loop device that detaches itself when the mount goes (autoclear); the image file is removed as
// soon as it is mounted. So nothing is left behind by a process that crashes or is killed: its
// namespace, and with it the mount, the loop device and the image, go with it. Other processes,
// other runs of the tests among them, never see the mount.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testfs {

// Where the files of one kind of file system may be made.
struct FileSystem {
    std::string dir;  // a directory on it; empty when the machine cannot give it
    std::string skip; // why not
};

namespace detail {

// The full name of a system tool, or "" when none of the usual directories has it.
inline std::string find_tool(const std::string &name) {
    for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Runs a tool with its output thrown away; true when it exits with 0.
inline bool run_quiet(const std::vector<std::string> &args) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the process a mount namespace of its own, once; "" or why it cannot have one.
inline std::string own_mounts() {
    static const std::string why = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace of its own: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        return std::string();
    }();
    return why;
}

// Attaches the image to a free loop device that detaches itself when its last user goes. The
// device is open in the result (-1 with why set when no device could be had: all of them are
// busy, other processes taking them too, for a minute).
inline int attach_loop(int imageFd, std::string &device, std::string &why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            why = std::string("no /dev/loop-control: ") + std::strerror(errno);
            return -1;
        }
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (n >= 0) {
            device = "/dev/loop" + std::to_string(n);
            const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0) {
                struct loop_config config = {};
                config.fd = static_cast<__u32>(imageFd);
                config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
                if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) return fd;
                int err = errno;
                // A kernel before LOOP_CONFIGURE takes the file and the flags in two steps.
                if (err == EINVAL && ::ioctl(fd, LOOP_SET_FD, imageFd) == 0) {
                    if (::ioctl(fd, LOOP_SET_STATUS64, &config.info) == 0) return fd;
                    err = errno;
                    ::ioctl(fd, LOOP_CLR_FD, 0);
                }
                // EBUSY: another process took the device first.
                ::close(fd);
                if (err != EBUSY) {
                    why = std::string("cannot set up ") + device + ": " + std::strerror(err);
                    return -1;
                }
                continue;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    why = "no free loop device";
    return -1;
}

// The kernel's name of a kind of file system: "xfs1k" is XFS with blocks of 1 KiB, a quarter of
// the page and of the size stat gives as the preferred one.
inline std::string kernel_type(const std::string &kind) {
    return kind == "xfs1k" ? "xfs" : kind;
}

// The mkfs command that makes a file system of the kind on image.
inline std::vector<std::string> mkfs_command(const std::string &kind, const std::string &tool,
                                             const std::string &image) {
    if (kind == "xfs") return {tool, "-q", "-f", "-m", "reflink=1", image};
    if (kind == "xfs1k") return {tool, "-q", "-f", "-m", "reflink=1", "-b", "size=1024", image};
    if (kind == "btrfs") return {tool, "-q", "-f", image};
    return {tool, "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image};
}

} // namespace detail

// A file system of the kind (xfs, xfs1k, btrfs, ext4) made on a sparse image of size bytes under
// base and mounted in the process's own mount namespace, for as long as the object lives (a child
// forked from the process leaves it alone).
class LoopMount {
  public:
    LoopMount(const std::string &type, std::int64_t size, const std::string &base = "/tmp") {
        fs_.skip = mount_image(type, size, base);
        if (fs_.skip.empty()) fs_.dir = dir_;
    }
    ~LoopMount() {
        if (::getpid() != owner_) return;
        if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
        if (!top_.empty()) ::rmdir(top_.c_str());
    }
    LoopMount(const LoopMount &) = delete;
    LoopMount &operator=(const LoopMount &) = delete;

    const FileSystem &fs() const { return fs_; }

  private:
    std::string mount_image(const std::string &type, std::int64_t size, const std::string &base) {
        if (::geteuid() != 0) return "mounting a loop image needs root";
        const std::string fsType = detail::kernel_type(type);
        const std::string tool = detail::find_tool("mkfs." + fsType);
        if (tool.empty()) return "no mkfs." + fsType + " (scripts/setup installs it)";
        const std::string why = detail::own_mounts();
        if (!why.empty()) return why;
        std::string top = base + "/tavek-fs-XXXXXX";
        if (::mkdtemp(top.data()) == nullptr) return "cannot make a directory under " + base;
        top_ = top;
        if (::mkdir((top + "/" + type).c_str(), 0755) != 0) return "cannot make the mount point";
        dir_ = top + "/" + type;
        const std::string image = top + "/image";
        const int imageFd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (imageFd < 0 || ::ftruncate(imageFd, static_cast<off_t>(size)) != 0 ||
            !detail::run_quiet(detail::mkfs_command(type, tool, image))) {
            if (imageFd >= 0) ::close(imageFd);
            ::unlink(image.c_str());
            return "cannot make the " + type + " image";
        }
        std::string device, loopWhy;
        const int loopFd = detail::attach_loop(imageFd, device, loopWhy);
        ::close(imageFd);
        ::unlink(image.c_str()); // the loop device holds it until it detaches
        if (loopFd < 0) return loopWhy;
        const int rc = ::mount(device.c_str(), dir_.c_str(), fsType.c_str(), 0, nullptr);
        const int err = errno;
        ::close(loopFd); // the mount holds the device now; without it the device detaches
        // ENODEV: the kernel has no such file system (the mount loads its module where it can).
        if (rc != 0 && err == ENODEV) return "the kernel has no " + fsType;
        if (rc != 0) return "cannot mount " + fsType + ": " + std::strerror(err);
        mounted_ = true;
        // Reachable by the tests' unprivileged children.
        ::chmod(top_.c_str(), 0755);
        ::chmod(dir_.c_str(), 0755);
        return "";
    }

    FileSystem fs_;
    std::string top_, dir_; // the private directory, the mount point inside it
    bool mounted_ = false;
    pid_t owner_ = ::getpid();
};

// A LoopMount of 1 GiB under /tmp, made once per process and type and kept to its end.
inline FileSystem loop_file_system(const std::string &type) {
    static std::map<std::string, std::unique_ptr<LoopMount>> made;
    std::unique_ptr<LoopMount> &m = made[type];
    if (!m) m = std::make_unique<LoopMount>(type, 1LL << 30);
    return m->fs();
}

// The file system a test runs on, by name: "workdir" (the working directory's), "tmpfs"
// (/dev/shm), "xfs" (with reflink), "xfs1k" (the same with 1 KiB blocks) or "btrfs" (on loop
// images).
inline FileSystem file_system(const std::string &name) {
    if (name == "workdir") {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {"", "no working directory"};
        return {cwd, ""};
    }
    if (name == "tmpfs") {
        struct statfs st;
        constexpr long TMPFS = 0x01021994;
        if (::statfs("/dev/shm", &st) != 0 || static_cast<long>(st.f_type) != TMPFS)
            return {"", "/dev/shm is not a tmpfs"};
        return {"/dev/shm", ""};
    }
    return loop_file_system(name);
}

} // namespace testfs
