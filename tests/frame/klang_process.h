// A private klang daemon for tests of the klc binary: started with its own runtime
// directory, asked for its journal and status through the klang command, stopped at the
// end.
#pragma once

#include <string>
#include <vector>

namespace klc::test {

class KlangProcess {
public:
    // Starts `klang start` with `options` in `runtimeDir` (made private to the user).
    KlangProcess(std::string runtimeDir, std::vector<std::string> options = {});
    ~KlangProcess();
    KlangProcess(const KlangProcess&) = delete;
    KlangProcess& operator=(const KlangProcess&) = delete;

    bool started() const { return started_; }
    const std::string& runtimeDir() const { return runtimeDir_; }

    // The requests on interrupt EDh that the daemon served, one per line, each as the
    // journal names it ("stopPlay", "startPlay 0", ...) without its result.
    std::vector<std::string> requests();
    // Every journal line as the daemon wrote it.
    std::vector<std::string> journal();
    void clearJournal();
    std::string status();

private:
    std::string command(const std::vector<std::string>& arguments, int* exitCode = nullptr);

    std::string runtimeDir_;
    bool started_ = false;
};

std::string klangBinary();

} // namespace klc::test
