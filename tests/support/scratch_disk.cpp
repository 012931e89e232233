/*
 * Gives a test a small filesystem of its own by running the test a second time inside a private
 * mount namespace. The outer run makes a folder, names it in an environment variable and starts
 * this same program under unshare, filtered to the current test. There enter() finds the variable,
 * mounts a tmpfs and returns the disk. The outer run gets nullopt, with the inner result already
 * reported, so the test must return when it has no disk.
 */
#include "scratch_disk.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quietlume::test {

namespace {

// Set in the inner run: the folder to mount the tmpfs on.
constexpr const char *kMountPointVariable = "QL_SCRATCH_DISK";

struct InnerRun {
    bool started = false;  // the test program ran (the namespace was made)
    int status = -1;
    std::string output;
};

InnerRun runInNamespace(const std::vector<std::string> &unshare, const std::string &filter)
{
    // The inner program is this one, named before exec replaces "self".
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    std::vector<std::string> args = unshare;
    args.emplace_back(self, size_t(length));
    args.push_back("--gtest_filter=" + filter);
    // These pointers lead into the strings of args, which must not change from here on.
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    InnerRun run;
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid, because a child blocked on a full pipe would never exit.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) run.output.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    // googletest prints this line when a run begins, so it tells a failing test from an unshare
    // that never got to the program.
    run.started = run.output.find("[==========]") != std::string::npos;
    return run;
}

}  // namespace

std::optional<ScratchDisk> ScratchDisk::enter(int megabytes)
{
    if (const char *mountPoint = std::getenv(kMountPointVariable)) {
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        if (::mount("tmpfs", mountPoint, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            const int code = errno;
            // GTEST_SKIP returns without a value, which enter() cannot do, so a lambda takes that
            // return.
            [&] { GTEST_SKIP() << "cannot mount a tmpfs in the private namespace: " << std::strerror(code); }();
            return std::nullopt;
        }
        return ScratchDisk(QFile::decodeName(mountPoint));
    }

    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    char folder[] = "/tmp/ql-scratch-disk-XXXXXX";
    if (!::mkdtemp(folder)) {
        ADD_FAILURE() << "cannot make a mount point: " << std::strerror(errno);
        return std::nullopt;
    }
    ::setenv(kMountPointVariable, folder, 1);
    // With -r the user becomes root in a new user namespace, which needs no privileges where the
    // system allows it. Real root can also do without one.
    std::vector<std::vector<std::string>> ways{{"unshare", "-rm"}};
    if (::geteuid() == 0) ways.push_back({"unshare", "-m"});
    InnerRun run;
    for (const auto &way : ways) {
        run = runInNamespace(way, filter);
        if (run.started) break;
    }
    ::unsetenv(kMountPointVariable);
    ::rmdir(folder);

    if (!run.started) {
        [&] {
            GTEST_SKIP() << "no private mount namespace here (needs root, or unprivileged user namespaces): "
                         << run.output;
        }();
        return std::nullopt;
    }
    const bool passed = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    // Exit code 0 is not proof enough, as a skipped test gives it too. The output decides: a skip
    // is passed on, and a pass needs the test's own OK line.
    if (passed && run.output.find("[  SKIPPED ]") != std::string::npos) {
        [&] { GTEST_SKIP() << run.output; }();
    } else if (!passed || run.output.find("[       OK ] " + filter) == std::string::npos) {
        ADD_FAILURE() << "the run inside the private namespace failed:\n" << run.output;
    }
    return std::nullopt;
}

QString ScratchDisk::fillerPath() const { return m_root + QStringLiteral("/filler"); }

void ScratchDisk::fill() const
{
    const int fd = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    static const std::vector<char> zeros(1 << 16, '\0');
    // Smaller and smaller writes, down to one byte, so no page is left free.
    for (size_t chunk = zeros.size(); chunk > 0; chunk /= 2)
        while (::write(fd, zeros.data(), chunk) == ssize_t(chunk)) {
        }
    // The loops end on a one-byte write that failed; its error is kept before close() can change
    // errno.
    const int lastError = errno;
    ::close(fd);
    ASSERT_EQ(lastError, ENOSPC) << std::strerror(lastError);
}

// Deleting the filler gives the space back. It needs a fill() before it, since a missing file
// fails the check.
void ScratchDisk::release() const { ASSERT_EQ(::unlink(QFile::encodeName(fillerPath()).constData()), 0); }

}  // namespace quietlume::test
