/*
 * Tests a page's robots text and file name, and turns a canonical URL into the form of the run's
 * links. canonicalLink trims the URL, cuts its fragment, sorts it into absolute, other scheme,
 * rooted or relative, and builds a path, giving up with an empty optional when a case rules the
 * URL out. The path is then percent-decoded, freed of dot segments, of "/index.html" and of
 * trailing slashes, in that order. The functions share no state beyond their arguments.
 */
#include "index/page_selection.h"

#include <algorithm>
#include <vector>

namespace sitedex {
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool endsWithIgnoringCase(std::string_view s, std::string_view end) {
    // The size test comes first: with a shorter s the subtraction would wrap and substr would
    // throw.
    return s.size() >= end.size() && equalsIgnoringCase(s.substr(s.size() - end.size()), end);
}

// What the URL parser strips from an attribute's URL: leading and trailing
// C0 controls and spaces.
std::string_view trimUrl(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX as the byte it stands for: a link holds the file path's own bytes.
std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two hex digits must follow; a cut or malformed escape such as "%4" or "%zz" is copied as
        // it stands. "%2541" gives "%41", since decoded output is not read again.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "." and ".." segments resolved; ".." above the start is dropped.
std::string withoutDotSegments(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    const bool folder =
        path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..") || path == "." || path == "..";
    std::vector<std::string_view> kept;
    std::size_t at = rooted ? 1 : 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view segment = path.substr(at, end - at);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != "." && !segment.empty()) {
            kept.push_back(segment);
        }
        at = end + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // "/a/./b/../c/" keeps a and c and gives "/a/c/". When nothing is kept, a rooted path already
    // reads "/", and another slash would make it "//".
    if (folder && !kept.empty()) out += '/';
    return out;
}

void eraseAll(std::string& s, std::string_view what) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Both are views into the URL that was split, which must outlive them.
struct AbsoluteUrl {
    std::string_view host;  // the authority, port included
    std::string_view path;  // from its "/" on; empty for none
};

// `url` split when it is an http(s) URL or starts with "//"; false otherwise.
bool splitAbsolute(std::string_view url, AbsoluteUrl& out) {
    std::string_view rest;
    if (url.starts_with("//")) {
        rest = url.substr(2);
    } else if (const std::size_t colon = url.find(':');
               colon != std::string_view::npos && url.substr(colon + 1).starts_with("//")) {
        const std::string_view scheme = url.substr(0, colon);
        if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return false;
        rest = url.substr(colon + 3);
    } else {
        return false;
    }
    const std::size_t slash = rest.find('/');
    // "//host:80/a" gives "host:80" and "/a"; without a slash, the count is npos and the whole
    // rest is the host.
    out.host = rest.substr(0, slash);
    out.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    return true;
}

// A scheme before any "/": "mailto:", "javascript:", "data:".
bool hasOtherScheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    // A colon after a slash belongs to a path: "a/b:c" is relative, while "a:b" counts as having a
    // scheme.
    return colon != std::string_view::npos && url.substr(0, colon).find('/') == std::string_view::npos;
}

}  // namespace

bool robotsForbidIndexing(std::string_view content) {
    while (!content.empty()) {
        const std::size_t comma = content.find(',');
        std::string_view token = content.substr(0, comma);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t' || token.front() == '\n'))
            token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n'))
            token.remove_suffix(1);
        if (equalsIgnoringCase(token, "noindex") || equalsIgnoringCase(token, "none")) return true;
        // For the last token comma is npos, and npos + 1 wraps to 0: without this exit the loop
        // would never end.
        if (comma == std::string_view::npos) break;
        content.remove_prefix(comma + 1);
    }
    return false;
}

bool isQueryCopy(std::string_view pagePath) {
    const std::size_t slash = pagePath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? pagePath : pagePath.substr(slash + 1);
    return name.find('?') != std::string_view::npos;
}

std::string_view linkKey(std::string_view link) {
    while (!link.empty() && link.back() == '/') link.remove_suffix(1);
    return link;
}

std::optional<std::string> canonicalLink(std::string_view href, std::string_view ownLink, const SiteAddress& site) {
    std::string_view url = trimUrl(href);
    url = url.substr(0, url.find('#'));
    // A URL with a query names no page file: the tree's pages have none.
    if (url.empty() || url.find('?') != std::string_view::npos || url.find('\\') != std::string_view::npos)
        return std::nullopt;
    AbsoluteUrl base;
    const bool baseKnown = splitAbsolute(trimUrl(site.baseURL), base);
    const std::string_view basePath = baseKnown ? linkKey(base.path) : std::string_view();
    // A path on the live site: the base URL's path, then a link.
    const auto onLiveSite = [&](std::string_view path) -> std::optional<std::string> {
        if (!path.starts_with(basePath)) return std::nullopt;
        const std::string_view link = path.substr(basePath.size());
        // With base path "/blog", "/blog/post" leaves "/post" and "/blog" an empty link, but
        // "/blogger" leaves "ger" and is refused: the match must end at a segment's border.
        if (!link.empty() && link.front() != '/') return std::nullopt;
        return std::string(link);
    };
    std::optional<std::string> path;
    AbsoluteUrl target;
    if (splitAbsolute(url, target)) {
        if (baseKnown && equalsIgnoringCase(target.host, base.host)) {
            path = onLiveSite(target.path.empty() ? "/" : target.path);
        } else {
            // Without a usable base URL, every absolute http(s) URL lands here too. Prefix "/" and
            // path "/x/y" join as "/x/y".
            std::string_view tree = target.path;
            while (tree.starts_with('/')) tree.remove_prefix(1);
            path = std::string(site.prefix) + std::string(tree);
        }
    } else if (hasOtherScheme(url)) {
        return std::nullopt;
    } else if (url.starts_with('/')) {
        // splitAbsolute has already taken URLs with "//" in front, so a leading slash here means a
        // path from the root.
        path = onLiveSite(url);
    } else {
        // Against the page's own folder: a link that ends in ".html" is a
        // file's, any other a folder's whose index.html the page is.
        std::string_view folder = ownLink;
        if (endsWithIgnoringCase(folder, ".html") || endsWithIgnoringCase(folder, ".htm")) {
            const std::size_t slash = folder.rfind('/');
            folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash + 1);
        }
        std::string relative(folder);
        // From "/a/b", the slash makes "../c" read "/a/b/../c", hence "/a/c"; from "/a/b.html" the
        // folder "/a/" already ends in one.
        if (!relative.empty() && relative.back() != '/') relative += '/';
        relative += url;
        path = std::move(relative);
    }
    if (!path) return std::nullopt;
    // Decoding goes first so that "%2E%2E" acts as "..". The query test above saw the undecoded
    // URL, so "%3F" passes it and becomes "?" here.
    std::string link = withoutDotSegments(percentDecoded(*path));
    eraseAll(link, "/index.html");
    return std::string(linkKey(link));
}

}  // namespace sitedex
