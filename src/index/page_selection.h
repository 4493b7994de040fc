#pragma once
// Which pages the search bundle holds: each post once. index.json keeps
// every page; the bundle leaves out the copies of a page (a canonical link
// to another page of the site, a mirror's copy saved under a query string),
// pages that ask not to be indexed, listings that show the beginnings of
// several posts, and the pages of uploaded files. The scan notes what the page's markup and name say;
// the bundle decides once every page is known.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitedex {

// Why the bundle leaves a page out; None for a page it holds.
enum class LeftOut : std::uint8_t {
    None,
    QueryCopy,   // the file's name holds "?": a mirror's copy of a URL with a query (?p=17, ?replytocom=3)
    NoIndex,     // <meta name="robots" content="noindex"> (or "none")
    Listing,     // shows the beginnings of several posts: home, tag, date and author pages, their pagination
    Attachment,  // WordPress's page of one uploaded file (body class "attachment"): a title and its post's
    Canonical,   // its <link rel="canonical"> names another page of the site
};

// Whether a robots meta content ("noindex, follow") forbids indexing:
// one of its comma-separated tokens, without regard to case, is
// "noindex" or "none".
bool robotsForbidIndexing(std::string_view content);

// Whether the page file's own name (the last segment of its path) holds a
// "?", as a mirror names the copy of a URL with a query string.
bool isQueryCopy(std::string_view pagePath);

// Where the site's pages stand: the run's -baseURL (what the sitemap puts
// before each link) and -prefix (what each link starts with).
struct SiteAddress {
    std::string_view baseURL;
    std::string_view prefix;
};

// The page link (as the run's links read: the prefix and the page's path,
// "/index.html" removed, no trailing "/") that a canonical URL names, seen
// from the page of link `ownLink`; none when it names nothing that could be
// a page of this tree (a query, another scheme, a path outside the base).
// An absolute URL on the base URL's host, and a path from the root, stand
// for the base URL followed by a link; one on another host is taken for the
// host the copy was mirrored from, whose root is the tree's root (the
// prefix followed by the path); a relative one is resolved against the page.
std::optional<std::string> canonicalLink(std::string_view href, std::string_view ownLink, const SiteAddress& site);

// A link without its trailing "/": two links name one page when these agree.
std::string_view linkKey(std::string_view link);

}  // namespace sitedex
