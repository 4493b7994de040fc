#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "index/index.h"
#include "io/io.h"
#include "output/file_write_internal.h"
#include "output/output.h"
#include "text/console.h"

namespace sitedex {

namespace {

constexpr const char* kMarkerName = "rsync_schalter.txt";

void reportFailure(const std::string& zielDat) {
    console::printLine({"❌ Fehler beim Schreiben von", console::printable(zielDat)});
}

void printIncomplete(const std::string& zielpfad) {
    console::printLine({"❌", console::printable(zielpfad + kMarkerName), "nicht erstellt: Ausgabe unvollständig"});
}

// A step's lines, all in one write.
void printLines(const std::string& lines) {
    if (!lines.empty()) console::writeOut(lines);
}

// A 4096-byte output buffer over a file descriptor. The first failed write
// is kept and later writes are skipped.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) {}

    void write(std::string_view data) {
        if (err_ != 0) return;
        if (data.size() > sizeof buffer_ - used_) {
            flush();
            if (err_ != 0) return;
            if (data.size() >= sizeof buffer_) {
                err_ = io::writeAll(fd_, data);
                return;
            }
        }
        data.copy(buffer_ + used_, data.size());
        used_ += data.size();
    }

    // Returns 0 or the errno of the first failed write.
    int flush() {
        if (err_ == 0 && used_ > 0) err_ = io::writeAll(fd_, std::string_view(buffer_, used_));
        used_ = 0;
        return err_;
    }

private:
    int fd_;
    int err_ = 0;
    std::size_t used_ = 0;
    char buffer_[4096];
};

// Returns whether every word reached the file.
bool writeWords(int fd, const WordIndex& index, const std::vector<WordId>& sorted) {
    BufferedFile out(fd);
    for (const WordId id : sorted) {
        out.write(index.wordText(id));
        out.write("\n");
    }
    return out.flush() == 0;
}

// Removes the marker (a file, or an empty directory), noting in `access`
// who could read it. Returns false when a marker file is still there
// afterwards; a directory in its place is no marker.
bool removeMarker(const OutputFolder& folder, std::optional<io::FileAccess>& access) {
    const int dirfd = folder.fd.isOpen() ? folder.fd.get() : AT_FDCWD;
    const std::string path = folder.fd.isOpen() ? kMarkerName : folder.path + kMarkerName;
    access = io::accessOf(dirfd, path);
    if (::unlinkat(dirfd, path.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
        ::unlinkat(dirfd, path.c_str(), AT_REMOVEDIR);
    struct stat st;
    return ::fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode);
}

// Runs a job on a thread of its own, or at once on this one when no thread
// can be had (a limit on threads or on address space); the destructor
// waits for it, also when the caller's own work throws.
class SideJob {
public:
    template <class Job>
    explicit SideJob(Job& job) {
        try {
            thread_ = std::thread(std::ref(job));
            return;
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {}
        job();
    }
    SideJob(const SideJob&) = delete;
    SideJob& operator=(const SideJob&) = delete;
    ~SideJob() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// One descriptor counted as held by the gate for as long as it lives
// (DescriptorGate::claim); given back before a SideJob declared before it
// is waited for.
class GateClaim {
public:
    explicit GateClaim(io::DescriptorGate& gate) : gate_(gate) { gate_.claim(); }
    GateClaim(const GateClaim&) = delete;
    GateClaim& operator=(const GateClaim&) = delete;
    ~GateClaim() { gate_.release(); }

private:
    io::DescriptorGate& gate_;
};

// A step's status and the lines it reports, held until the steps before it
// have printed theirs.
struct StepResult {
    int status = 0;
    std::string lines;
};

}  // namespace

int writeWordList(const OutputFolder& folder, const WordIndex& index, const std::vector<WordId>& sorted) {
    const std::string zielDat = folder.path + "wordlist.txt";
    io::ReplacementFile file;
    if (createOutputFile(folder, "wordlist.txt", file)) {
        reportFailure(zielDat);
        return 3;
    }
    console::printLine({"✅ Datei", console::printable(zielDat), " wurde erfolgreich mit",
                        std::to_string(index.wordCount()), " Wörtern erstellt."});
    if (!writeWords(file.fd(), index, sorted) || file.commit(0666)) {
        reportFailure(zielDat);
        return 3;
    }
    return 0;
}

int writeMarker(const OutputFolder& folder, const std::optional<io::FileAccess>& earlier) {
    const std::string markerPath = folder.path + kMarkerName;
    const std::string currentTime = localTimeText("%Y-%m-%d %H:%M:%S");
    console::printLine({"Zeitstempel:", currentTime});
    // The renames of the three files reach the disk before a marker that
    // vouches for them, and the marker's own rename before it is reported.
    io::ReplacementFile marker;
    const bool written = syncOutputFolder(folder) == 0 && !createOutputFile(folder, kMarkerName, marker) &&
                         !marker.write(currentTime + "\n") &&
                         !marker.commit(0666, io::Durability::Now, earlier ? &*earlier : nullptr);
    if (!written || syncOutputFolder(folder) != 0) {
        // A marker that is there at all must be whole and on disk.
        if (written) ::unlinkat(folder.fd.get(), kMarkerName, 0);
        reportFailure(markerPath);
        return 4;
    }
    console::printLine({"✅ Datei wurde erstellt.", console::printable(markerPath)});
    return 0;
}

int saveIndex(WordIndex& index, const std::string& zielpfad, const std::string& baseurl, SideStep* extra) {
    std::lock_guard<std::mutex> lock(index.mutex);
    // While no descriptor of the output step is taken yet.
    loadTimeZone();
    // The steps that run at once share the gate: a step short of a
    // descriptor waits for the other instead of failing.
    io::DescriptorGate gate;
    // One run at a time: the folder's lock is held until this returns.
    const OutputFolder folder = openOutputFolder(zielpfad, &gate);
    if (folder.lockGivenUp) {
        // The other run may be writing: nothing of the folder is touched,
        // its marker included.
        console::printLine({"❌ Warten auf", console::printable(zielpfad), "nach", std::to_string(folder.lockWait),
                            "s aufgegeben: ein anderer Lauf schreibt dorthin, Ausgabe nicht geschrieben"});
        return 3;
    }
    io::removeLeftoverReplacements(folder.fd.get());

    // The marker tells the sync job that complete output is ready, so it
    // goes before any output file is touched: a run that fails or is killed
    // from here on leaves no marker.
    std::optional<io::FileAccess> markerAccess;
    const bool markerGone = removeMarker(folder, markerAccess);
    if (index.wordCount() == 0) return 0;
    if (!markerGone) {
        // An earlier marker that cannot be taken back vouches for the
        // earlier output, so that output is left exactly as it is. (A
        // directory in its place vouches for nothing: the run goes on and
        // fails only at the marker, status 4.)
        console::printLine({"❌ Fehler beim Entfernen von",
                            console::printable(zielpfad + kMarkerName) + ": Ausgabe nicht geschrieben"});
        return 4;
    }

    std::vector<WordId> woerter;
    try {
        woerter = index.sortedWords();
    } catch (const std::bad_alloc&) {
        // Without the sorted words neither file that lists them is written.
        reportFailure(zielpfad + "index.json");
        reportFailure(zielpfad + "wordlist.txt");
        printIncomplete(zielpfad);
        return 3;
    }

    // index.json, by far the largest file, is written on a thread of its
    // own while this one builds the sitemap in memory and then runs the
    // side step (the bundle, the other large step); the index does not change while both
    // read it (its mutex is held, every worker is done). The small files are
    // written once index.json is done, and every step's lines wait for those
    // of the steps before it, so that they come in the steps' order.
    StepResult json;
    StepResult sideStep;
    PreparedSitemap sitemap;
    {
        auto writeJson = [&] {
            try {
                json.status = writeIndexJsonFile(folder, index, woerter, json.lines);
            } catch (const std::bad_alloc&) {
                json.status = 3;  // not even its line could be had: printed below
                json.lines.clear();
            }
        };
        const SideJob side(writeJson);
        // The bundle's descriptors do not pass the gate: while it runs, it
        // counts as holding one, so that index.json, short of a descriptor,
        // waits for the bundle to end, however many the bundle holds.
        const GateClaim claim(gate);
        prepareSitemap(index, baseurl, woerter, sitemap);
        if (extra != nullptr)
            sideStep.status =
                extra->run(folder.fd.get(), folder.path, folder.openError, index, woerter, sideStep.lines);
    }

    int erg = json.status;
    if (json.lines.empty()) reportFailure(zielpfad + "index.json");
    printLines(json.lines);
    bool complete = erg == 0;
    if (complete) {  // the sitemap only beside an index.json of this run
        std::string lines;
        erg = finishSitemap(sitemap, folder, lines);
        printLines(lines);
        complete = erg == 0;
    }
    if (const int status = writeWordList(folder, index, woerter); status != 0) {
        erg = status;
        complete = false;
    }
    // A failed side step counts as index.json does: below the other steps.
    printLines(sideStep.lines);
    if (sideStep.status != 0) {
        if (erg == 0) erg = 3;
        complete = false;
    }
    if (!complete) {
        printIncomplete(zielpfad);
        return erg;
    }
    return writeMarker(folder, markerAccess);
}

}  // namespace sitedex
