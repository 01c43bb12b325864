// lha: the archiver front end that the DOS programs of this platform run. Arguments come
// in DOS form (Shift JIS, DOS paths) through the DOS layer.
#include "platform/dos/dos.h"
#include "platform/dos/host_dos.h"
#include "tools/lha/lha_command.h"
#include "tools/lha/lha_extract.h"
#include "tools/lha/output_guard.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view Usage =
    "usage: lha e [-nN] [-mN] [-c] [-lN] ARCHIVE[.LZH] [DIR\\] [NAME...]\n";

} // namespace

int main(int argc, char** argv) {
    lha::removeGuardedFileOnSignals();
    pc98::hostDos().setArguments(argc, argv);
    std::vector<std::string_view> arguments;
    for (const char* argument : pc98::dos().arguments()) {
        arguments.emplace_back(argument);
    }
    lha::CommandLine command;
    std::string error;
    if (!lha::parseCommandLine(arguments, command, error)) {
        (void)pc98::standardError().write("lha: " + error + "\n");
        (void)pc98::standardError().write(Usage);
        return lha::ExitFailed;
    }
    return lha::runCommand(command);
}
