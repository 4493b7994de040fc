#pragma once
// Runs a function with standard output (fd 1) redirected to a pipe and
// returns what it wrote; the code under test writes to the fd directly, so
// std::cout redirection would not see it. A pipe rather than a file, so
// that a test may limit the size of the files the code writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace testsupport {

template <class F>
std::string captureStdout(F&& fn) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "<no pipe>";
    std::string out;
    // Read while the function writes: a pipe holds only so much.
    std::thread reader([&out, in = fds[0]] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                return;
            }
        }
    });
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    fn();
    ::dup2(saved, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees the end
    ::close(saved);
    reader.join();
    ::close(fds[0]);
    return out;
}

}  // namespace testsupport
