// Catches what the program writes to its standard output and error (host descriptors 1
// and 2, behind DOS handles 1 and 2) for the life of the object.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace klc::test {

class CapturedOutput {
public:
    CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            files_[i] = std::tmpfile();
            saved_[i] = ::dup(1 + i);
            ::dup2(::fileno(files_[i]), 1 + i);
        }
    }
    ~CapturedOutput() {
        restore();
        for (std::FILE* file : files_) {
            std::fclose(file);
        }
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Puts the descriptors back; what was caught stays readable.
    void restore() {
        if (restored_) {
            return;
        }
        restored_ = true;
        for (int i = 0; i < 2; ++i) {
            ::dup2(saved_[i], 1 + i);
            ::close(saved_[i]);
        }
    }
    std::string standardOutput() { return contents(0); }
    std::string standardError() { return contents(1); }

private:
    std::string contents(int i) {
        std::string text;
        std::rewind(files_[i]);
        char piece[512];
        std::size_t got = 0;
        while ((got = std::fread(piece, 1, sizeof piece, files_[i])) > 0) {
            text.append(piece, got);
        }
        return text;
    }

    std::FILE* files_[2] = {};
    int saved_[2] = {-1, -1};
    bool restored_ = false;
};

} // namespace klc::test
