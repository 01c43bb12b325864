// The index loader over arbitrary text. The low bit of the first input byte puts a double
// quote in front of the rest, so that both forms of the file are reached.
#include "src/catalogue/file_table.h"
#include "src/library/index_file.h"
#include "src/library/text_lines.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

class OneEntry final : public klc::EntryFinder {
public:
    klc::FileEntry* findByName(const char* name) override {
        const std::string_view text(name);
        return text.substr(0, text.find('.')) == "SONG" ? &entry : nullptr;
    }
    klc::FileEntry entry;
};

void checkTable(const klc::AttributeTable& table) {
    const auto names = table.names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::strlen(names[i].text) > klc::AttributeNameLimit) {
            std::abort();
        }
        if (i > 0 && !(std::string_view(names[i - 1].text) < std::string_view(names[i].text))) {
            std::abort(); // unsorted or a duplicate
        }
    }
}

bool inTable(const klc::AttributeTable& table, const klc::AttributeName* name) {
    const auto names = table.names();
    return name >= names.data() && name < names.data() + names.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        text.insert(text.begin(), '"');
    }
    klc::MemorySource source(text);
    OneEntry finder;
    klc::Index index;
    if (!index.loadIndex(source, finder)) {
        std::abort(); // memory text always loads
    }
    checkTable(index.singerTable());
    checkTable(index.lyricistTable());
    checkTable(index.dataAuthorTable());
    for (const klc::IndexRecord& record : index.records()) {
        if (std::strlen(record.title) >= klc::IndexTitleSize ||
            std::strlen(record.fileName) >= klc::IndexFileNameSize) {
            std::abort();
        }
        if (record.singer == nullptr || record.lyricist == nullptr ||
            record.dataAuthor == nullptr || !inTable(index.singerTable(), record.singer) ||
            !inTable(index.lyricistTable(), record.lyricist) ||
            !inTable(index.dataAuthorTable(), record.dataAuthor)) {
            std::abort(); // the text does not change between the readings
        }
    }
    if (finder.entry.indexRecord != nullptr &&
        (finder.entry.indexRecord < index.records().data() ||
         finder.entry.indexRecord >= index.records().data() + index.records().size())) {
        std::abort();
    }
    return 0;
}
