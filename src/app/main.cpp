#include <csignal>
#include <new>

#include "app/app.h"
#include "io/io.h"
#include "text/console.h"

int main(int argc, char** argv) {
    // Started with a standard descriptor closed (sitedex ... >&-), the first
    // file opened would take its number and receive the console's lines.
    io::ensureStandardDescriptors();
    // A reader that goes away (sitedex ... | head) must not end the run
    // between two output files: console writes then fail with EPIPE, which
    // changes neither the files nor the status.
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): fails only for an invalid signal number
    // Each step meets a shortage of memory with its own line and status;
    // one that none of them expected still ends the run with a line and
    // the output step's status, never with an abort.
    try {
        return sitedex::runSitedex(argc, argv);
    } catch (const std::bad_alloc&) {
        console::printLine({"❌ Abbruch: zu wenig Speicher"});
        return 3;
    }
}
