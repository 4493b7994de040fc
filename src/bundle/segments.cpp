// The bundle's segments: the previous bundle read back and checked, the
// state file, and the plan that keeps page ids and the base's files.
#include "bundle/segments_internal.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "bundle/bundle.h"
#include "bundle/encoding_internal.h"
#include "bundle/files_internal.h"
#include "bundle/json_internal.h"
#include "io/io.h"
#include "text/text.h"

namespace sitedex {
namespace {

// "sitedex state", then the format: a file of another kind or version is
// none of ours.
constexpr std::string_view kStateMagic = "SDXS";
constexpr std::uint64_t kStateVersion = 1;
// A change to how the writer reads words (the analysis, the title rule)
// that no format number shows: the previous bundle's words would differ.
constexpr std::uint64_t kAnalysisVersion = 1;

void appendU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t loadU64(std::string_view bytes, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::uint32_t loadU32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

bool stringsOf(const Json* array, std::vector<std::string>& out) {
    if (array == nullptr || array->kind != Json::Kind::Array) return false;
    for (const Json& item : array->items) {
        if (item.kind != Json::Kind::String) return false;
        out.push_back(item.text);
    }
    return true;
}

// Ids: whole numbers, strictly ascending, each below `bound`.
bool idsOf(const Json* array, std::uint64_t bound, std::vector<std::uint32_t>& out) {
    if (array == nullptr) return true;  // none
    if (array->kind != Json::Kind::Array) return false;
    for (const Json& item : array->items) {
        if (item.kind != Json::Kind::Number || !item.whole || item.number >= bound) return false;
        if (!out.empty() && item.number <= out.back()) return false;
        out.push_back(static_cast<std::uint32_t>(item.number));
    }
    return true;
}

// `text` in the form the writer gives a statistic ("12.34": up to nine
// digits, a point, two digits) into `out`; false for any other.
bool hundredths(std::string_view text, double& out) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos || point == 0 || point > 9 || text.size() != point + 3) return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == point) continue;
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    out = static_cast<double>(n) / 100.0;
    return true;
}

// Content names of `kind` whose folder has the run's digits.
bool namesOf(const std::vector<std::string>& names, char kind, std::size_t folderDigits) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        return isContentName(n) && n.back() == kind && n.find('/') == folderDigits;
    });
}

bool segmentOf(const Json* segment, std::size_t folderDigits, SegmentFiles& out) {
    if (segment == nullptr || segment->kind != Json::Kind::Object) return false;
    return stringsOf(segment->member("shardFirst"), out.shardFirst) &&
           stringsOf(segment->member("shards"), out.shards) && stringsOf(segment->member("groups"), out.groups) &&
           out.shardFirst.size() == out.shards.size() && namesOf(out.shards, 'w', folderDigits) &&
           namesOf(out.groups, 'p', folderDigits);
}

// The file's bytes, checked against its name (the hash of its content).
bool readChecked(const ReadNamedFile& readFile, const std::string& name, std::size_t folderDigits, std::string& bytes) {
    return readFile(name, bytes) && contentName(bytes, std::string_view(&name.back(), 1), folderDigits) == name;
}

}  // namespace

std::string encodeState(const BundleState& state) {
    std::string out(kStateMagic);
    appendVarint(out, kStateVersion);
    appendU64(out, state.settings);
    appendVarint(out, state.ids.size());
    for (const PageKey& key : state.ids) {
        appendU64(out, key.link);
        appendU64(out, key.fingerprint);
    }
    return out;
}

bool decodeState(std::string_view bytes, std::size_t maxIds, BundleState& out) {
    if (bytes.substr(0, kStateMagic.size()) != kStateMagic) return false;
    std::size_t pos = kStateMagic.size();
    std::uint64_t version = 0, count = 0;
    if (!readVarint(bytes, pos, version) || version != kStateVersion || bytes.size() - pos < 8) return false;
    out.settings = loadU64(bytes, pos);
    pos += 8;
    // The size must be exactly what the count says: no count is trusted
    // before the bytes for it are there.
    if (!readVarint(bytes, pos, count) || count > maxIds || (bytes.size() - pos) / 16 != count ||
        (bytes.size() - pos) % 16 != 0)
        return false;
    out.ids.resize(count);
    for (std::uint64_t i = 0; i < count; ++i, pos += 16) out.ids[i] = {loadU64(bytes, pos), loadU64(bytes, pos + 8)};
    return true;
}

std::uint64_t settingsFingerprint(const StopList& stopList, std::string_view siteSuffix, std::string_view prefix) {
    std::uint64_t h = mixHash(mixHash(0, static_cast<std::uint64_t>(kBundleFormat)), kAnalysisVersion);
    h = mixHash(h, stopList.stopWords.size());
    for (const std::string& word : stopList.stopWords) h = mixHash(h, keyHash(word));
    h = mixHash(h, stopList.stopPhrases.size());
    for (const std::string& phrase : stopList.stopPhrases) h = mixHash(h, keyHash(phrase));
    h = mixHash(h, keyHash(siteSuffix));
    return mixHash(h, keyHash(prefix));
}

PreviousBundle previousFromManifest(std::string_view manifest, std::size_t folderDigits, std::size_t maxIds,
                                    const ReadNamedFile& readFile) {
    PreviousBundle none;
    Json root;
    if (!readJson(manifest, root) || root.kind != Json::Kind::Object) return none;
    const Json* format = root.member("format");
    const Json* ids = root.member("ids");
    const Json* pages = root.member("pages");
    const Json* stateName = root.member("state");
    if (format == nullptr || !format->whole || format->number != static_cast<std::uint64_t>(kBundleFormat) ||
        ids == nullptr || !ids->whole || ids->number > std::min<std::uint64_t>(kMaxPageIds, maxIds) ||
        pages == nullptr || !pages->whole || stateName == nullptr || stateName->kind != Json::Kind::String ||
        !isContentName(stateName->text) || stateName->text.back() != 's' || stateName->text.find('/') != folderDigits)
        return none;
    PreviousBundle p;
    std::string bytes;
    if (!readChecked(readFile, stateName->text, folderDigits, bytes) ||
        !decodeState(bytes, static_cast<std::size_t>(ids->number), p.state) || p.state.ids.size() != ids->number)
        return none;
    const auto idCount = static_cast<std::uint32_t>(ids->number);
    if (!segmentOf(&root, folderDigits, p.base)) return none;
    // The base's record table: one content name of kind r.
    std::vector<std::string> tables;
    if (!stringsOf(root.member("records"), tables) || tables.size() != 1 || !namesOf(tables, 'r', folderDigits))
        return none;
    p.base.recordTable = tables[0];
    const Json* delta = root.member("delta");
    SegmentFiles deltaFiles;
    if (delta != nullptr &&
        (!segmentOf(delta, folderDigits, deltaFiles) || !idsOf(delta->member("pages"), idCount, p.deltaPages) ||
         deltaFiles.groups.size() != (p.deltaPages.size() + kGroupPages - 1) / kGroupPages))
        return none;
    // A file whose bytes hash to its name is the file a run wrote (or one
    // made to look so by whoever can write sitedex/, who could as well
    // write a whole bundle), so its bytes are not decoded again; what the
    // run relies on is checked: the state, and the groups' page counts,
    // kGroupPages in each but the last.
    for (std::size_t g = 0; g < p.base.groups.size(); ++g) {
        if (!readChecked(readFile, p.base.groups[g], folderDigits, bytes) || bytes.size() < 4) return none;
        const std::uint32_t n = loadU32(bytes, 0);
        const bool last = g + 1 == p.base.groups.size();
        if (n == 0 || n > kGroupPages || (!last && n != kGroupPages)) return none;
        p.basePages += n;
        p.baseBytes += bytes.size();
    }
    if (p.basePages > idCount || !idsOf(root.member("removed"), p.basePages, p.removed)) return none;
    for (const std::string& name : p.base.shards) {
        if (!readChecked(readFile, name, folderDigits, bytes)) return none;
        p.baseBytes += bytes.size();
    }
    if (!readChecked(readFile, p.base.recordTable, folderDigits, bytes)) return none;
    p.baseBytes += bytes.size();
    if (const Json* words = root.member("words"); words != nullptr && words->whole) p.baseWords = words->number;
    // The writer's own form: digits, a point and two digits.
    const Json* average = root.member("averageTitleWords");
    if (average == nullptr || average->kind != Json::Kind::Number || !hundredths(average->text, p.averageTitleWords))
        return none;
    // Every id is the base's (and not removed), the delta's, or free (a
    // fingerprint of 0); a delta page's base postings are removed; no two
    // live pages have one link.
    std::size_t live = 0;
    std::unordered_map<std::uint64_t, std::uint32_t> links;
    for (std::uint32_t id = 0; id < idCount; ++id) {
        const bool inDelta = std::binary_search(p.deltaPages.begin(), p.deltaPages.end(), id);
        const bool removed = std::binary_search(p.removed.begin(), p.removed.end(), id);
        const bool inBase = id < p.basePages && !removed;
        if (inDelta && id < p.basePages && !removed) return none;
        const PageKey& key = p.state.ids[id];
        if ((inBase || inDelta) != (key.fingerprint != 0)) return none;
        if (key.fingerprint == 0) continue;
        ++live;
        if (!links.emplace(key.link, id).second) return none;
    }
    if (live != pages->number) return none;
    p.usable = true;
    return p;
}

PreviousBundle readPreviousBundle(int bundleDir, std::size_t folderDigits, std::size_t maxIds) {
    const auto readAll = [&](int dir, const std::string& name, std::size_t limit, std::string& bytes) {
        std::size_t size = 0;
        const io::FileDescriptor file = io::openRegularFile(dir, name.c_str(), size);
        bytes.clear();
        return file.isOpen() && size <= limit && io::readToEnd(file.get(), bytes, size) == 0 && bytes.size() <= limit;
    };
    std::string manifest;
    if (bundleDir < 0 || !readAll(bundleDir, std::string(kManifestName), kMaxManifestBytes, manifest)) return {};
    // One subfolder open at a time, as the writer keeps them.
    std::string subName;
    io::FileDescriptor sub;
    return previousFromManifest(manifest, folderDigits, maxIds, [&](const std::string& name, std::string& bytes) {
        const std::size_t slash = name.find('/');
        if (slash == std::string::npos) return false;
        if (name.substr(0, slash) != subName || !sub.isOpen()) {
            subName = name.substr(0, slash);
            sub = io::openFolder(bundleDir, subName);
        }
        return sub.isOpen() && readAll(sub.get(), name.substr(slash + 1), kMaxPreviousFileBytes, bytes);
    });
}

SegmentPlan planSegments(const PreviousBundle& previous, const std::vector<PageKey>& pages, std::uint64_t settings) {
    const auto canonical = [&] {
        SegmentPlan plan;
        plan.idOf.resize(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) plan.idOf[i] = static_cast<std::uint32_t>(i);
        plan.inDelta.assign(pages.size(), false);
        plan.idCount = static_cast<std::uint32_t>(pages.size());
        return plan;
    };
    if (!previous.usable || previous.state.settings != settings) return canonical();
    const std::vector<PageKey>& was = previous.state.ids;
    const auto wasInDelta = [&](std::uint32_t id) {
        return std::binary_search(previous.deltaPages.begin(), previous.deltaPages.end(), id);
    };
    const auto wasInBase = [&](std::uint32_t id) {
        return id < previous.basePages && !std::binary_search(previous.removed.begin(), previous.removed.end(), id);
    };
    std::unordered_map<std::uint64_t, std::uint32_t> byLink;
    byLink.reserve(was.size());
    for (std::uint32_t id = 0; id < was.size(); ++id)
        if (was[id].fingerprint != 0) byLink.emplace(was[id].link, id);

    SegmentPlan plan;
    plan.canonical = false;
    plan.idOf.assign(pages.size(), kNotAnId);
    plan.inDelta.assign(pages.size(), true);
    plan.removed = previous.removed;
    std::vector<bool> taken(was.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto found = byLink.find(pages[i].link);
        if (found == byLink.end()) continue;
        const std::uint32_t id = found->second;
        byLink.erase(found);  // a second page of the same link hash is a new one
        taken[id] = true;
        plan.idOf[i] = id;
        if (pages[i].fingerprint == was[id].fingerprint) {
            plan.inDelta[i] = wasInDelta(id);
        } else if (wasInBase(id)) {
            plan.removed.push_back(id);
        }
    }
    // The pages of the previous bundle that are gone: their base postings
    // are dropped, their ids free.
    for (const auto& [link, id] : byLink)
        if (wasInBase(id)) plan.removed.push_back(id);
    std::sort(plan.removed.begin(), plan.removed.end());
    std::uint32_t nextFree = 0;
    auto idCount = static_cast<std::uint32_t>(was.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (plan.idOf[i] != kNotAnId) continue;
        while (nextFree < was.size() && taken[nextFree]) ++nextFree;
        plan.idOf[i] = nextFree < was.size() ? nextFree++ : idCount++;
    }
    // Free ids past the base and past every page are no ids any more.
    std::uint32_t used = previous.basePages;
    for (const std::uint32_t id : plan.idOf) used = std::max(used, id + 1);
    plan.idCount = std::min(idCount, used);
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (plan.inDelta[i]) plan.deltaIds.push_back(plan.idOf[i]);
    std::sort(plan.deltaIds.begin(), plan.deltaIds.end());
    const std::size_t deltaBound = std::max(kMinSegmentBound, pages.size() / kDeltaShareDivisor);
    const std::size_t removedBound = std::max<std::size_t>(kMinSegmentBound, previous.basePages / kRemovedShareDivisor);
    if (plan.deltaIds.size() > deltaBound || plan.removed.size() > removedBound) return canonical();
    return plan;
}

}  // namespace sitedex
