// The catalogue's string search: one kept text of the FileList's names and titles,
// indexed by the byte pairs it holds, so that a search at any size looks only where its
// first two bytes stand.
#include "src/catalogue/catalogue.h"
#include "src/catalogue/index_record.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace klc {

namespace {

constexpr std::size_t BaseNameMax = sizeof(FileEntry::baseName) - 1;

// The text of a zero-terminated field of at most `max` bytes.
std::string_view boundedText(const char* field, std::size_t max) {
    return {field, static_cast<std::size_t>(std::find(field, field + max, '\0') - field)};
}

} // namespace

namespace {

constexpr std::size_t PairCount = 256 * 256;

std::size_t pairAt(std::string_view bytes, std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
}

} // namespace

void Catalogue::refreshSearchText() {
    SearchText& search = searchText_;
    if (search.made && search.version == namesVersion_) {
        return;
    }
    // The catalogue's entries in table order: the FileList's first part (what the
    // condition took) is in that order too, so one text serves every condition.
    const auto count = static_cast<std::size_t>(entryCount_);
    search.starts.resize(count + 1);
    search.bytes.resize(count * (BaseNameMax + IndexTitleSize + 1));
    char* out = search.bytes.data();
    for (std::size_t e = 0; e < count; ++e) {
        const FileEntry& entry = entries_[e];
        search.starts[e] = static_cast<std::uint32_t>(out - search.bytes.data());
        const std::string_view name = boundedText(entry.baseName, BaseNameMax);
        out = std::copy(name.begin(), name.end(), out);
        *out++ = '\0';
        if (entry.indexRecord != nullptr) {
            const std::string_view title =
                boundedText(entry.indexRecord->title, IndexTitleSize - 1);
            out = std::copy(title.begin(), title.end(), out);
        }
        *out++ = '\0';
    }
    search.bytes.resize(static_cast<std::size_t>(out - search.bytes.data()));
    search.starts[count] = static_cast<std::uint32_t>(search.bytes.size());
    // Where each pair of bytes stands, in order: a search looks only at the places of its
    // text's rarest pair. Pairs with a terminator are never searched for. Counted, summed
    // to where each pair's places end, then filled from the back, which leaves each
    // pair's first place in pairStarts.
    const std::string_view bytes = search.bytes;
    std::vector<std::uint32_t>& pairStarts = search.pairStarts;
    pairStarts.assign(PairCount + 1, 0);
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
        if (bytes[at] != '\0' && bytes[at + 1] != '\0') {
            ++pairStarts[pairAt(bytes, at)];
        }
    }
    for (std::size_t pair = 1; pair <= PairCount; ++pair) {
        pairStarts[pair] += pairStarts[pair - 1];
    }
    search.pairPlaces.resize(pairStarts[PairCount]);
    for (std::size_t at = bytes.size(); at-- > 1;) {
        if (bytes[at - 1] != '\0' && bytes[at] != '\0') {
            search.pairPlaces[--pairStarts[pairAt(bytes, at - 1)]] =
                static_cast<std::uint32_t>(at - 1);
        }
    }
    search.version = namesVersion_;
    search.made = true;
}

int Catalogue::searchFileList(std::string_view text, int start) {
    if (text.empty() || fileListCount_ <= 0 || text.find('\0') != std::string_view::npos) {
        return -1;
    }
    refreshSearchText();
    const std::string_view bytes = searchText_.bytes;
    const std::vector<std::uint32_t>& starts = searchText_.starts;
    const int count = fileListCount_;
    const int split = std::min(conditionCount_, count);
    FileEntry* const* const conditionBegin = fileList_;
    FileEntry* const* const conditionEnd = fileList_ + split;

    // The text's rarest pair (or its one byte): the places to look at.
    std::size_t rare = 0;
    const bool byPair = text.size() > 1;
    const std::uint32_t* placesBegin = nullptr;
    const std::uint32_t* placesEnd = nullptr;
    if (byPair) {
        const std::vector<std::uint32_t>& pairStarts = searchText_.pairStarts;
        std::size_t rareCount = SIZE_MAX;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const std::size_t pair = pairAt(text, i);
            if (pairStarts[pair + 1] - pairStarts[pair] < rareCount) {
                rare = i;
                rareCount = pairStarts[pair + 1] - pairStarts[pair];
            }
        }
        const std::size_t pair = pairAt(text, rare);
        placesBegin = searchText_.pairPlaces.data() + pairStarts[pair];
        placesEnd = searchText_.pairPlaces.data() + pairStarts[pair + 1];
    }
    // The next place from `at` on where the text begins; npos when there is none.
    const auto nextMatch = [&](std::size_t at) -> std::size_t {
        if (at >= bytes.size()) {
            return std::string_view::npos;
        }
        if (!byPair) {
            const void* hit = std::memchr(bytes.data() + at, text[0], bytes.size() - at);
            return hit == nullptr
                       ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        }
        for (const std::uint32_t* place = std::lower_bound(placesBegin, placesEnd, at + rare);
             place != placesEnd; ++place) {
            const std::size_t begin = *place - rare;
            if (bytes.substr(begin, text.size()) == text) {
                return begin;
            }
        }
        return std::string_view::npos;
    };
    // The first position in [low, high) of the condition's part that holds the text: the
    // matches in table order from the entry at `low` on, until one is listed there.
    const auto inCondition = [&](int low, int high) -> int {
        if (low >= high) {
            return -1;
        }
        std::size_t at = starts[static_cast<std::size_t>(fileList_[low] - entries_)];
        for (;;) {
            const std::size_t match = nextMatch(at);
            if (match == std::string_view::npos) {
                return -1;
            }
            const auto entryIndex = static_cast<std::size_t>(
                std::upper_bound(starts.begin(), starts.end(), static_cast<std::uint32_t>(match)) -
                starts.begin() - 1);
            FileEntry* const entry = entries_ + entryIndex;
            FileEntry* const* listed = std::lower_bound(conditionBegin, conditionEnd, entry);
            const auto position = static_cast<int>(listed - conditionBegin);
            if (position >= high) {
                return -1;
            }
            if (listed != conditionEnd && *listed == entry) {
                return position;
            }
            at = starts[entryIndex + 1]; // the entry is not listed: on with the next one
        }
    };
    // What the refreshes appended, one by one: they are few.
    const auto holds = [&](const FileEntry& entry) {
        return boundedText(entry.baseName, BaseNameMax).find(text) != std::string_view::npos ||
               (entry.indexRecord != nullptr &&
                boundedText(entry.indexRecord->title, IndexTitleSize - 1).find(text) !=
                    std::string_view::npos);
    };
    const auto inAppended = [&](int low, int high) -> int {
        for (int p = std::max(low, split); p < high; ++p) {
            if (holds(*fileList_[p])) {
                return p;
            }
        }
        return -1;
    };
    const auto inRange = [&](int low, int high) -> int {
        const int found = inCondition(low, std::min(high, split));
        return found >= 0 ? found : inAppended(low, high);
    };
    const int first = start < -1 || start + 1 >= count ? 0 : start + 1;
    const int found = inRange(first, count);
    return found >= 0 ? found : inRange(0, first);
}

} // namespace klc
