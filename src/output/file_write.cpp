#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "output/file_write_internal.h"
#include "text/console.h"

namespace sitedex {

namespace {

// Waits for the folder's lock, saying so once when another run holds it.
void lockFolder(const OutputFolder& folder) {
    const int fd = folder.fd.get();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EINTR) continue;
        // A file system that has no locks (some network ones refuse them on
        // a folder) is written as before, unlocked.
        if (errno != EWOULDBLOCK) return;
        break;
    }
    console::writeOut("Warte auf " + console::printable(folder.path) + ": ein anderer Lauf schreibt dorthin\n");
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return;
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
    // the files, as it did when they were opened by their paths.
    if (folder.openError == EACCES) {
        folder.fd = io::FileDescriptor(::open(zielpfad.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd.isOpen()) folder.openError = 0;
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
