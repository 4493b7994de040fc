#pragma once
// Helpers for end-to-end tests: running the built binary with captured
// output, a given or interactive standard input, closed standard
// descriptors, resource limits, another user and a time limit. Folders and files come from support/files.h.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/io.h"
#include "support/files.h"

namespace e2e {

using testsupport::exists;
using testsupport::makeDirs;
using testsupport::readFile;
using testsupport::sortedLines;
using testsupport::splitLines;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::writeFileBelow;

// Under the sanitizers some limits leave room for their runtimes, or do not
// apply (address-space limits).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The unprivileged user the tests run as where root would pass every check.
constexpr uid_t kNobody = 65534;
// A marker text no run writes, to tell an earlier marker from a new one.
inline const std::string kOldMarker = "2020-01-01 00:00:00\n";

struct RunOptions {
    std::string cwd;                       // working directory of the child (empty: inherit)
    std::optional<std::string> stdinText;  // standard input; /dev/null when absent
    std::string stdinPath;                 // standard input from this file instead
    // Interactive standard input that stays open: line i is written once
    // the output holds i + 1 times `promptText`; the pipe is closed only
    // when the child ends.
    std::vector<std::string> dialog;
    std::string promptText = "Suche: ";
    std::optional<std::string> argv0;      // program name; the binary's path when absent
    std::vector<std::string> environment;  // "NAME=value" set for the child on top of the test's own
    rlim_t maxOpenFiles = 0;               // RLIMIT_NOFILE for the child, 0: unchanged
    rlim_t maxFileSize = 0;                // RLIMIT_FSIZE in bytes, 0: unchanged
    bool ignoreFileSizeSignal = false;     // SIGXFSZ ignored: an oversized write fails with EFBIG
    rlim_t maxAddressSpace = 0;            // RLIMIT_AS in bytes, 0: unchanged
    rlim_t maxProcesses = 0;               // RLIMIT_NPROC (threads count too), 0: unchanged
    uid_t runAsUser = 0;                   // when running as root: drop to this user (and its group)
    std::vector<gid_t> groups;             // the supplementary groups of runAsUser; none when empty
    // Standard output is closed after this many bytes have been read (as
    // `| head -c N` would); 0: read to the end.
    std::size_t closeStdoutAfter = 0;
    // Standard descriptors (0, 1, 2) the child starts with closed, as after
    // `<&-`, `>&-` or `2>&-`.
    std::vector<int> closedDescriptors;
    // Called with all of standard output so far whenever more arrives.
    std::function<void(const std::string&)> onOutput;
    int timeoutSeconds = 20;  // the child is killed after this
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;        // exit status, -1 when the child did not exit normally
    int signal = 0;         // the signal that ended the child, 0 if none
    bool timedOut = false;  // killed for taking too long
};

inline RunResult runBinary(const std::string& binary, const std::vector<std::string>& args,
                           const RunOptions& options = {}) {
    RunResult result;
    std::vector<std::string> argvStore;
    argvStore.push_back(options.argv0.value_or(binary));
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvStore.size() + 1);
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's environment is made here: setenv is not safe after fork.
    std::vector<std::string> envStore = options.environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool overridden =
            std::any_of(options.environment.begin(), options.environment.end(),
                        [&](const std::string& o) { return o.starts_with(std::string(name) + "="); });
        if (!overridden) envStore.emplace_back(entry);
    }
    std::vector<char*> envp;
    envp.reserve(envStore.size() + 1);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
    const bool pipedInput = options.stdinText || !options.dialog.empty();
    if (pipedInput && ::pipe2(inPipe, O_CLOEXEC) != 0) return result;
    const char* inputFile = options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str();
    int devNull = pipedInput ? -1 : ::open(inputFile, O_RDONLY | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::dup2(pipedInput ? inPipe[0] : devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Nothing else of the test process's reaches the child: under a tight
        // descriptor limit one stray descriptor decides whether it runs.
        ::close_range(3, ~0u, 0);
        for (const int fd : options.closedDescriptors) ::close(fd);
        const auto limit = [](int resource, rlim_t value) {
            struct rlimit lim = {value, value};
            if (value != 0 && ::setrlimit(resource, &lim) != 0) ::_exit(125);
        };
        limit(RLIMIT_NOFILE, options.maxOpenFiles);
        limit(RLIMIT_FSIZE, options.maxFileSize);
        limit(RLIMIT_AS, options.maxAddressSpace);
        limit(RLIMIT_NPROC, options.maxProcesses);
        // Dispositions set to ignore survive exec; the parent ignores SIGPIPE
        // for itself, which the child must not inherit.
        ::signal(SIGXFSZ, options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (options.runAsUser != 0 && ::geteuid() == 0) {
            const gid_t group = options.runAsUser;
            if (::setgroups(options.groups.size(), options.groups.data()) != 0 || ::setgid(group) != 0 ||
                ::setuid(options.runAsUser) != 0)
                ::_exit(125);
        }
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    if (devNull >= 0) ::close(devNull);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (inPipe[1] >= 0) ::close(inPipe[1]);
        return result;
    }

    int inFd = inPipe[1];
    std::size_t inWritten = 0;
    std::size_t dialogSent = 0;
    std::string pending = options.stdinText.value_or("");
    if (inFd >= 0) {
        ::fcntl(inFd, F_SETFL, O_NONBLOCK);
        if (pending.empty() && options.dialog.empty()) {
            ::close(inFd);
            inFd = -1;
        }
    }
    const auto prompts = [&] {
        std::size_t count = 0;
        for (std::size_t p = 0; (p = result.out.find(options.promptText, p)) != std::string::npos; ++p) ++count;
        return count;
    };
    std::size_t outRead = 0;
    int outFd = outPipe[0], errFd = errPipe[0];
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool killed = false;
    ::signal(SIGPIPE, SIG_IGN);

    while (outFd >= 0 || errFd >= 0) {
        while (dialogSent < options.dialog.size() && prompts() > dialogSent) pending += options.dialog[dialogSent++];
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        long leftMs = options.timeoutSeconds * 1000L - elapsedMs;
        if (leftMs <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        struct pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0 && inWritten < pending.size()) fds[n++] = {inFd, POLLOUT, 0};
        int ready = ::poll(fds, n, killed ? 1000 : static_cast<int>(std::min(leftMs, 1000L)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = ::write(inFd, pending.data() + inWritten, pending.size() - inWritten);
                if (w > 0) inWritten += static_cast<std::size_t>(w);
                const bool broken = w < 0 && errno != EAGAIN && errno != EINTR;
                if (broken || (inWritten == pending.size() && options.dialog.empty())) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == outFd ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
                if (fds[i].fd == outFd && options.onOutput) options.onOutput(result.out);
                if (fds[i].fd == outFd && options.closeStdoutAfter != 0 &&
                    (outRead += static_cast<std::size_t>(got)) >= options.closeStdoutAfter) {
                    ::close(outFd);
                    outFd = -1;
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

// The lock of a run on its target folder, taken as a run takes it (by this
// user, for the folder's identity), and held until released.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) {
        const io::FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        locked_ = folder.isOpen() && lock_.open(folder.get()) == 0 && lock_.tryTake() == 0;
    }
    bool locked() const { return locked_; }
    void release() {
        lock_.release();
        locked_ = false;
    }

private:
    io::FolderLock lock_;
    bool locked_ = false;
};

inline RunResult runSitedex(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runBinary(SITEDEX_BINARY, args, options);
}

}  // namespace e2e
