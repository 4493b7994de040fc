#include <csignal>

#include "app/app.h"

int main(int argc, char** argv) {
    // A reader that goes away (sitedex ... | head) must not end the run
    // between two output files: console writes then fail with EPIPE, which
    // changes neither the files nor the status.
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): fails only for an invalid signal number
    return sitedex::runSitedex(argc, argv);
}
