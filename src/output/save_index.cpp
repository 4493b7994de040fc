#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "index/index.h"
#include "io/io.h"
#include "output/bundle.h"
#include "output/file_write.h"
#include "output/output.h"
#include "text/console.h"

namespace sitedex {

namespace {

void reportFailure(const std::string& zielDat) { console::printLine({"❌ Fehler beim Schreiben von", zielDat}); }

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

// Removes a file or an empty directory of that name; every failure is ignored.
void removeQuietly(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path.c_str());
}

int openForReadWrite(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

int saveIndex(WordIndex& index, const std::string& zielpfad, const std::string& baseurl, const BundleSource* bundle) {
    std::lock_guard<std::mutex> lock(index.mutex);

    // The marker tells the sync job that complete output is ready, so it
    // goes before any output file is touched: a run that fails or is killed
    // from here on leaves no marker beside half-written files.
    const std::string markerPath = zielpfad + "rsync_schalter.txt";
    removeQuietly(markerPath);

    const std::size_t count = index.wordCount();
    if (count == 0) return 0;
    if (struct stat st; ::lstat(markerPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // An earlier marker that cannot be taken back vouches for the
        // earlier output, so that output is left exactly as it is. (A
        // directory in its place vouches for nothing: the run goes on and
        // fails only at the marker, status 4.)
        console::printLine({"❌ Fehler beim Entfernen von", markerPath + ": Ausgabe nicht geschrieben"});
        return 4;
    }

    int erg = 0;
    bool complete = true;
    const std::string countText = std::to_string(count);
    const std::vector<WordId> woerter = index.sortedWords();

    std::string zielDat = zielpfad + "index.json";
    if (!writeIndexJsonFile(zielDat, index, woerter)) {
        reportFailure(zielDat);
        erg = 3;
        complete = false;  // the sitemap is not written either
    } else {
        // The operands with a leading space give the message its two double
        // spaces; they are the tool's own and kept on purpose.
        console::printLine({"✅ Datei", zielDat, " wurde erfolgreich mit", countText, "Einträgen erstellt."});
        erg = createSitemap(index, zielpfad, baseurl, woerter);
        if (erg != 0) complete = false;
    }

    zielDat = zielpfad + "wordlist.txt";
    io::FileDescriptor wordList(openForReadWrite(zielDat));
    if (!wordList.isOpen()) {
        reportFailure(zielDat);
        erg = 3;
        complete = false;
    } else {
        console::printLine({"✅ Datei", zielDat, " wurde erfolgreich mit", countText, " Wörtern erstellt."});
        // Closed here, not at the end, so that a failed close still counts
        // before the marker is written.
        const bool written = writeWords(wordList.get(), index, woerter);
        if (wordList.close() != 0 || !written) {
            reportFailure(zielDat);
            erg = 3;
            complete = false;
        }
    }

    if (bundle != nullptr) {
        // A failed bundle counts as index.json does: below the other steps.
        if (writeBundle(buildBundle(index, woerter, *bundle), zielpfad) != 0) {
            if (erg == 0) erg = 3;
            complete = false;
        }
    }

    if (!complete) {
        console::printLine({"❌", markerPath, "nicht erstellt: Ausgabe unvollständig"});
        return erg;
    }

    const std::string currentTime = localTimeText("%Y-%m-%d %H:%M:%S");
    console::printLine({"Zeitstempel:", currentTime});
    io::FileDescriptor marker(openForReadWrite(markerPath));
    if (!marker.isOpen()) {
        reportFailure(markerPath);
        return 4;
    }
    const bool written = io::writeAll(marker.get(), currentTime + "\n") == 0;
    if (marker.close() != 0 || !written) {
        // A marker that is there at all must be whole.
        ::unlink(markerPath.c_str());
        reportFailure(markerPath);
        return 4;
    }
    console::printLine({"✅ Datei wurde erstellt.", markerPath});
    return erg;
}

}  // namespace sitedex
