#pragma once
// Runs a function with standard output (fd 1) redirected to a temporary
// file and returns what it wrote; the code under test writes to the fd
// directly, so std::cout redirection would not see it.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

template <class F>
std::string captureStdout(F&& fn) {
    std::FILE* tmp = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(tmp), STDOUT_FILENO);
    fn();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;) out.push_back(static_cast<char>(c));
    std::fclose(tmp);
    return out;
}

}  // namespace testsupport
