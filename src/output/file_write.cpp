#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "output/file_write_internal.h"
#include "text/console.h"

namespace sitedex {

namespace {

// How long a run waits for another one's lock: SITEDEX_LOCK_WAIT in
// seconds (0 to 86400, 0: not at all), 600 without it; other values are
// ignored. A run that waits longer is stopped or hangs: the wait is
// bounded, so cron runs cannot pile up behind it.
unsigned lockWaitSeconds() {
    if (const char* set = std::getenv("SITEDEX_LOCK_WAIT"); set != nullptr) {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(set, &end, 10);
        if (errno == 0 && end != set && *end == '\0' && *set >= '0' && *set <= '9' && n <= 86400)
            return static_cast<unsigned>(n);
    }
    return kDefaultLockWaitSeconds;
}

// Takes the folder's lock, waiting with one line while another run holds
// it, for lockWaitSeconds() at most; then the folder is marked as given up.
void lockFolder(OutputFolder& folder) {
    const int err = folder.lock.open(folder.fd.get());
    if (err != 0) {
        // Nothing left to lock with but what others may hold too: written
        // unlocked, as on a file system without locks, and said so.
        console::printLine(
            {"Hinweis:", console::printable(folder.path), "ohne Sperre geschrieben:", io::describeErrno(err)});
        return;
    }
    int taken = folder.lock.tryTake();
    // A file system that has no locks is written as before, unlocked.
    if (taken != EWOULDBLOCK) return;
    console::writeOut("Warte auf " + console::printable(folder.path) + ": ein anderer Lauf schreibt dorthin\n");
    // Polled, not waited on in flock: a blocked flock can be given a bound
    // only through a signal. A run that ends is noticed within 250 ms.
    using Clock = std::chrono::steady_clock;
    folder.lockWait = lockWaitSeconds();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(folder.lockWait);
    std::chrono::milliseconds pause(5);
    while ((taken = folder.lock.tryTake()) == EWOULDBLOCK) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            folder.lockGivenUp = true;
            return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}

}  // namespace

OutputFolder openOutputFolder(const std::string& zielpfad, io::DescriptorGate* gate) {
    OutputFolder folder;
    folder.path = zielpfad;
    folder.gate = gate;
    folder.fd = io::FileDescriptor(::open(zielpfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd.isOpen()) {
        folder.readable = true;
        lockFolder(folder);
        return folder;
    }
    folder.openError = errno;
    // A folder the run may write into but not list (mode -wx) still takes
    // the files, as it did when they were opened by their paths, and is
    // locked as well: the lock is named by the folder's identity.
    if (folder.openError == EACCES) {
        folder.fd = io::FileDescriptor(::open(zielpfad.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd.isOpen()) {
            folder.openError = 0;
            lockFolder(folder);
        }
    }
    return folder;
}

io::FileError createOutputFile(const OutputFolder& folder, std::string_view name, io::ReplacementFile& file) {
    if (!folder.fd.isOpen()) return {"open", folder.openError};
    return file.create(folder.fd.get(), name, folder.gate);
}

int syncOutputFolder(const OutputFolder& folder) { return folder.readable ? io::syncFolder(folder.fd.get()) : 0; }

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

void loadTimeZone() { ::tzset(); }

}  // namespace sitedex
