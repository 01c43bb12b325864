/*
 * Cuts one index line into a title, three credits and a file name, either at fixed byte columns or
 * at commas outside quotes. The caller chooses the form, and both end in cutFields, so the same
 * length limits hold for either. A field that the line does not reach comes out empty.
 */
#include "src/library/index_line.h"

#include "platform/text/shift_jis.h"

#include <array>

namespace klc {
namespace {

struct Column {
    std::size_t start;
    std::size_t width;
};

constexpr Column TitleColumn{0, 24};
constexpr Column SingerColumn{24, 14};
constexpr Column LyricistColumn{38, 14};
constexpr Column DataAuthorColumn{52, 12};
constexpr Column FileNameColumn{72, 12};

// Trailing spaces are padding and go, leading ones stay. A line of 30 bytes gives bytes 24 to 29
// as the singer and an empty lyricist, as 38 lies past its end; substr would throw there without
// the first check.
std::string_view columnValue(std::string_view line, Column column) {
    if (column.start >= line.size()) {
        return {};
    }
    std::string_view value = line.substr(column.start, column.width);
    const std::size_t last = value.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : value.substr(0, last + 1);
}

IndexFields cutFields(std::string_view title, std::string_view singer, std::string_view lyricist,
                      std::string_view dataAuthor, std::string_view fileName) {
    return IndexFields{
        .title = pc98::shiftJisCut(title, IndexTitleLimit),
        .singer = pc98::shiftJisCut(singer, CreditLimit),
        .lyricist = pc98::shiftJisCut(lyricist, CreditLimit),
        .dataAuthor = pc98::shiftJisCut(dataAuthor, CreditLimit),
        .fileName = pc98::shiftJisCut(fileName, IndexFileNameLimit),
    };
}

constexpr std::size_t QuotedFieldsRead = 6; // fields 0 to 5; later ones are not read

} // namespace

IndexFields parseColumnLine(std::string_view line) {
    // A line feed left in place would end up in the last column reached and shield the spaces
    // before it from trimming.
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return cutFields(columnValue(line, TitleColumn), columnValue(line, SingerColumn),
                     columnValue(line, LyricistColumn), columnValue(line, DataAuthorColumn),
                     columnValue(line, FileNameColumn));
}

IndexFields parseQuotedLine(std::string_view line) {
    const std::size_t scanEnd = std::min(line.find('\n'), line.size());

    // Where each field starts and where its separating comma stands.
    std::array<std::size_t, QuotedFieldsRead> starts{};
    std::array<std::size_t, QuotedFieldsRead> ends{};
    std::size_t fieldCount = 1;
    starts[0] = 0;
    // The last field has no comma after it, so it keeps this end. In "A","B" the comma at 3 gives
    // starts 0 and 4, ends 3 and 7.
    ends.fill(scanEnd);
    bool insideQuotes = false;
    for (std::size_t i = 0; i < scanEnd; ++i) {
        if (line[i] == '"') {
            insideQuotes = !insideQuotes;
        } else if (line[i] == ',' && !insideQuotes) {
            ends[fieldCount - 1] = i;
            if (fieldCount == QuotedFieldsRead) {
                break;
            }
            starts[fieldCount++] = i + 1;
        }
    }

    auto value = [&](std::size_t field) -> std::string_view {
        if (field >= fieldCount) {
            return {};
        }
        std::size_t begin = starts[field];
        while (begin < ends[field] && line[begin] == '"') {
            ++begin;
        }
        // In "","B" both quotes of field 0 are passed and begin reaches its comma at 2. Without
        // this check the search below would run on into field 1 and return the comma.
        if (begin >= ends[field]) {
            return {};
        }
        const std::size_t quote = line.substr(0, scanEnd).find('"', begin);
        const std::size_t end = quote == std::string_view::npos ? line.size() : quote;
        return line.substr(begin, end - begin);
    };
    // Field 4 is passed over, but its comma still counts in finding field 5.
    return cutFields(value(0), value(1), value(2), value(3), value(5));
}

} // namespace klc
