// The host's own calls for the catalogue's work in one song directory, shared by the
// benchmarks whose floors hold that work.
#pragma once

#include <cstddef>
#include <filesystem>

namespace klc::bench {

// Whether a host name ends in ".lzh", in any case.
bool isArchiveName(const char* name);

// The listing of one directory with the time stamp of each archive it shows (looked up
// beside the listing, by name in the open directory): the DOS searches' part of a
// build's floor in that directory. Counts what it saw, so that the work is not dropped.
std::size_t listWithArchiveStamps(const std::filesystem::path& dir);

// A file read whole by open, reads and close; the bytes read.
std::size_t readWhole(const std::filesystem::path& file);

// A cache's time stamp looked up and the cache read whole; what was seen.
std::size_t stampAndReadCache(const std::filesystem::path& cache);

} // namespace klc::bench
