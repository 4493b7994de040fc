// Page paths and the tests on them: textual cleaning, the page test and
// the page filter.
#include <cstring>
#include <string>
#include <string_view>

#include "scan/scan.h"
#include "text/text.h"

namespace sitedex {

namespace {

// Compacts `s` in place in one pass: the text between matches slides left to `out` while the
// search goes on in the unread tail from `in`. A match formed by joining two pieces therefore
// stays: "ab" erased from "aabb" leaves "ab". `what` must not be empty, or the loop would never
// advance.
void eraseAll(std::string& s, std::string_view what) {
    std::size_t pos = s.find(what);
    if (pos == std::string::npos) return;
    std::size_t out = pos;
    std::size_t in = pos;
    while (pos != std::string::npos) {
        std::memmove(s.data() + out, s.data() + in, pos - in);
        out += pos - in;
        in = pos + what.size();
        pos = s.find(what, in);
    }
    std::memmove(s.data() + out, s.data() + in, s.size() - in);
    s.resize(out + s.size() - in);
}

}  // namespace

std::string webPath(std::string_view dateiPfad, std::string_view prefix, std::string_view searchDir) {
    std::string path(dateiPfad);
    // Done before the prefix is joined on, so a prefix that contains searchDir stays whole.
    if (!searchDir.empty()) eraseAll(path, searchDir);
    std::string link;
    link.reserve(prefix.size() + path.size());
    link.append(prefix);
    link.append(path);
    // Runs on the joined link, so the prefix loses its matches too. With prefix "/blog" and
    // searchDir "site", "site/a/index.html" becomes "/blog/a".
    eraseAll(link, "/index.html");
    return link;
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    const std::size_t n = path.size();
    std::string out;
    out.reserve(n);
    std::size_t r = 0;
    std::size_t dotdot = 0;  // out[:dotdot] may not be backtracked over
    if (rooted) {
        out.push_back('/');
        r = dotdot = 1;
    }
    while (r < n) {
        // A final "." ends here, so the next test can read path[r + 1] within bounds.
        if (path[r] == '/' || (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
            ++r;  // a separator, or a "." segment
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
            r += 2;
            if (out.size() > dotdot) {
                std::size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                // The slash goes with the segment: "a/b" becomes "a", and the next segment brings
                // its own separator.
                out.resize(w);
            } else if (!rooted) {
                // Nothing is left to back out of, so the ".." is kept and `dotdot` moves past it;
                // a rooted path drops it instead, "/../a" giving "/a".
                if (!out.empty()) out.push_back('/');
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
            while (r < n && path[r] != '/') out.push_back(path[r++]);
        }
    }
    // Reached when segments cancel out, as in "a/..".
    if (out.empty()) return ".";
    return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `s` at `at` holds "/" + four digits + "/".
bool yearDirectoryAt(std::string_view s, std::size_t at) {
    // No bounds check here: the caller ensures that at + 5 lies inside `s`.
    return s[at] == '/' && isDigit(s[at + 1]) && isDigit(s[at + 2]) && isDigit(s[at + 3]) && isDigit(s[at + 4]) &&
           s[at + 5] == '/';
}

}  // namespace

bool matchesDateArchive(std::string_view path) {
    constexpr std::string_view kName = "index.html";
    if (!path.ends_with(kName)) return false;
    // For "/2024/05/index.html" `name` is 9, so the year directory is tested at 0. The size tests
    // come first to keep the subtractions from wrapping.
    const std::size_t name = path.size() - kName.size();
    // "/YYYY/index.html"
    if (name >= 6 && yearDirectoryAt(path, name - 6)) return true;
    // "/YYYY/MM/index.html"
    return name >= 9 && isDigit(path[name - 3]) && isDigit(path[name - 2]) && path[name - 1] == '/' &&
           yearDirectoryAt(path, name - 9);
}

bool isPageName(std::string_view name) {
    std::string lowered = text::toLower(name);
    return std::string_view(lowered).ends_with(".html");
}

PageVerdict classifyPage(std::string_view dateiPfad) {
    // Tested first, so "/author/2024/index.html" counts as a date archive.
    if (matchesDateArchive(dateiPfad)) return PageVerdict::DateArchive;
    if (dateiPfad.find("/author/") != std::string_view::npos || dateiPfad.find("/category/") != std::string_view::npos)
        return PageVerdict::AuthorOrCategory;
    return PageVerdict::Index;
}

}  // namespace sitedex
