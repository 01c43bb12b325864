// The two forms of an index line. Both give views into the line, each value already cut
// to fit its IndexRecord field (title 24, file name 12, credits 14 bytes).
#pragma once

#include <cstddef>
#include <string_view>

namespace klc {

struct IndexFields {
    std::string_view title;
    std::string_view singer;
    std::string_view lyricist;
    std::string_view dataAuthor;
    std::string_view fileName;
};

inline constexpr std::size_t IndexTitleLimit = 24;
inline constexpr std::size_t IndexFileNameLimit = 12;
inline constexpr std::size_t CreditLimit = 14;

// Fixed byte columns: title 0-23, singer 24-37, lyricist 38-51, data author 52-63,
// file name 72-83; each value without its trailing spaces. Columns the line does not
// reach read as blanks, and the line's line feed belongs to no field.
IndexFields parseColumnLine(std::string_view line);

// Comma-separated fields (title, singer, lyricist, data author, one not read, file
// name), each normally in double quotes; a comma between double quotes belongs to its
// field. A value begins after the double quotes that open its field and runs to the next
// double quote, or to the end of the line when none follows (so an unquoted value keeps
// commas and the line feed). A field the line lacks, or one of double quotes only, is
// the empty string.
IndexFields parseQuotedLine(std::string_view line);

} // namespace klc
