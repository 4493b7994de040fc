#include <csignal>

#include "app/app.h"
#include "io/io.h"

int main(int argc, char** argv) {
    // Started with a standard descriptor closed (sitedex ... >&-), the first
    // file opened would take its number and receive the console's lines.
    io::ensureStandardDescriptors();
    // A reader that goes away (sitedex ... | head) must not end the run
    // between two output files: console writes then fail with EPIPE, which
    // changes neither the files nor the status.
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): fails only for an invalid signal number
    return sitedex::runSitedex(argc, argv);
}
