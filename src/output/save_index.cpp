#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "index/index.h"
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
                err_ = console::writeAll(fd_, data);
                return;
            }
        }
        data.copy(buffer_ + used_, data.size());
        used_ += data.size();
    }

    // Returns 0 or the errno of the first failed write.
    int flush() {
        if (err_ == 0 && used_ > 0) err_ = console::writeAll(fd_, std::string_view(buffer_, used_));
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
bool writeWords(int fd, const std::vector<WordId>& sorted) {
    BufferedFile out(fd);
    for (const WordId id : sorted) {
        out.write(wordText(id));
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

int saveIndex(const std::string& zielpfad, const std::string& baseurl) {
    // Declared before the files so that they are closed (marker first, then
    // the word list) before the lock is released.
    std::lock_guard<std::mutex> lock(mutex);
    FileHandle wordList;
    FileHandle marker;

    int erg = 0;
    const std::size_t count = wordCount();
    const std::string countText = std::to_string(count);

    if (count > 0) {
        const std::vector<WordId> woerter = sortedWords();

        std::string zielDat = zielpfad + "index.json";
        if (!writeIndexJsonFile(zielDat, woerter)) {
            reportFailure(zielDat);
            erg = 3;
        } else {
            console::printLine({"✅ Datei", zielDat, " wurde erfolgreich mit", countText, "Einträgen erstellt."});
            erg = createSitemap(zielpfad, baseurl, woerter);
        }

        zielDat = zielpfad + "wordlist.txt";
        wordList.fd = openForReadWrite(zielDat);
        if (!wordList.isOpen()) {
            reportFailure(zielDat);
            erg = 3;
        } else {
            console::printLine({"✅ Datei", zielDat, " wurde erfolgreich mit", countText, " Wörtern erstellt."});
            if (!writeWords(wordList.fd, woerter)) {
                reportFailure(zielDat);
                erg = 3;
            }
        }
    }

    const std::string zielDat = zielpfad + "rsync_schalter.txt";
    removeQuietly(zielDat);

    if (count > 0) {
        const std::string currentTime = localTimeText("%Y-%m-%d %H:%M:%S");
        console::printLine({"Zeitstempel:", currentTime});
        marker.fd = openForReadWrite(zielDat);
        if (!marker.isOpen()) {
            reportFailure(zielDat);
            erg = 4;
        } else if (console::writeAll(marker.fd, currentTime + "\n") != 0) {
            reportFailure(zielDat);
            erg = 4;
        } else {
            console::printLine({"✅ Datei wurde erstellt.", zielDat});
        }
    }
    return erg;
}

}  // namespace sitedex
