#include "src/frame/startup.h"

#include "src/base/messages.h"
#include "src/base/settings.h"
#include "src/frame/getopt.h"
#include "src/frame/program.h"
#include "src/session/player_session.h"

#include <string>
#include <string_view>

namespace klc {

namespace {

// The player's option string when neither KLANG nor -b names one: the current
// directory.
constexpr char CurrentDirectoryOptions[] = ".";

// The options that only set a field of Settings, in KLC and on the command line alike.
struct SettingOption {
    char letter;
    void (*apply)(const char* value);
};

constexpr SettingOption SettingOptions[] = {
    {'i', [](const char* value) { settings.indexFile = value; }},
    {'p', [](const char* value) { settings.packageFile = value; }},
    {'b', [](const char* value) { settings.playerOptions = value; }},
    {'G', [](const char*) { settings.echoToStderr = 1; }},
    {'M', [](const char* value) { settings.modeProgram = value; }},
    {'k', [](const char*) { settings.keepExtracted = 1; }},
    {'f', [](const char*) { settings.forceScan = 1; }},
    {'v', [](const char*) {}},
};

// True when `letter` is a setting option (and its field is set).
bool applySetting(int letter, const char* value) {
    for (const SettingOption& option : SettingOptions) {
        if (option.letter == letter) {
            option.apply(value);
            return true;
        }
    }
    return false;
}

StartResult endWith(int code) {
    return StartResult{false, code};
}

// `fileName`: the file the failure is about, named on a host terminal.
StartResult failWith(ErrorCode code, const char* fileName = nullptr) {
    return endWith(reportError(code, fileName));
}

StartResult usage() {
    printUsage();
    return endWith(ExitUsage);
}

constexpr char HostUsageText[] =
    "Usage: klc [-i INDEX] [-p PACKAGES] [-b OPTIONS] [-a KEY | -x KEY | -c] [-Gkfv]\n"
    "           [-M PROGRAM]\n"
    "The controller of the KLANG resident player: lists the songs it can reach, loads,\n"
    "replaces, deletes and plays them in its buffers, and keeps packages of songs.\n"
    "\n"
    "  -i FILE     index file of titles and credits\n"
    "  -p FILE     package file\n"
    "  -b OPTIONS  the player's option string: song directories (default: KLANG, else .)\n"
    "  -a KEY      add the package KEY to the player's buffer, then exit\n"
    "  -x KEY      replace the player's buffer by the package KEY, then exit\n"
    "  -c          clear the player's buffer, then exit\n"
    "  -k          keep unpacked song files at exit\n"
    "  -f          rebuild every archive list cache\n"
    "  -G          also write list rows, errors and load reports to standard error\n"
    "  -M PROGRAM  the mode-change program of the M key (default KLS.EXE)\n"
    "  -v          accepted, no effect\n"
    "  -h          the usage text (on standard error, exit status 255)\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Paths are DOS paths on the drives of PC98_DRIVE_A ... PC98_DRIVE_Z (Z: is /).\n"
    "The player must be running (klang start). See klc(1).\n";

constexpr char VersionText[] = "klc " KLC_VERSION "\n";

// What a host program answers to these, as the sole argument. Anywhere else they keep
// their meaning for the option parser, as every other command line does.
struct HostQuery {
    std::string_view argument;
    std::string_view answer;
};

constexpr HostQuery HostQueries[] = {
    {"--help", HostUsageText},
    {"--version", VersionText},
};

const HostQuery* hostQuery(std::span<char* const> arguments) {
    if (arguments.size() != 1 || arguments[0] == nullptr) {
        return nullptr;
    }
    for (const HostQuery& query : HostQueries) {
        if (query.argument == arguments[0]) {
            return &query;
        }
    }
    return nullptr;
}

StartResult answerHostQuery(const HostQuery& query) {
    // In binary, so that lines end as the host's own do; where the DOS cannot switch,
    // the answer still goes out, with DOS line ends. Like the usage text, a write that
    // fails has nowhere else to be told.
    static_cast<void>(pc98::dos().setTranslation(1, pc98::Translation::Binary));
    static_cast<void>(pc98::standardOutput().write(query.answer));
    return endWith(0);
}

bool asksForHelp(std::span<char* const> arguments) {
    if (arguments.empty() || arguments[0] == nullptr || arguments[0][0] != '-') {
        return false;
    }
    const char c = arguments[0][1];
    return c == '?' || c == 'H' || c == 'h';
}

// The words of KLC, parsed before the command line. Parsing ends silently at the first word that is
// not an option word; an error result fails the start-up.
ErrorCode parseKlcWords(Program& program, const char* value) {
    if (const ErrorCode split = program.klcWords.split(value); split != ErrNone) {
        return split;
    }
    GetoptState state;
    for (;;) {
        const int letter = getopt(program.klcWords.words(), KlcOptionString, state);
        if (letter == GetoptEnd) {
            return ErrNone;
        }
        if (letter == GetoptError || !applySetting(letter, state.value)) {
            return ErrBadEnvironment;
        }
    }
}

} // namespace

pc98::CriticalAction criticalErrorHandler(int, std::uint16_t) {
    return pc98::CriticalAction::Fail;
}

void reportLeftOut(const Program& program) {
    const std::string lines = leftOutLines(program.catalogue.leftOut(), program.catalogue.limits());
    if (!lines.empty()) {
        // Nowhere else to tell when this write fails.
        static_cast<void>(pc98::standardError().write(lines));
    }
}

ErrorCode prepareCatalogue(Program& program, const char* playerOptions) {
    if (!program.catalogue.splitSearchDirs(playerOptions)) {
        return ErrNoMemory;
    }
    if (!program.catalogue.buildCatalogue()) {
        return ErrNoFileList;
    }
    if (!program.catalogue.syncWithPlayer(program.player)) {
        return ErrNoFileList;
    }
    program.cataloguePrepared = true;
    return ErrNone;
}

namespace {

// -a and -x: the package named `key` added to the player's buffer, or put in its place.
ErrorCode runPackageCommand(Program& program, const char* key, LoadHow how) {
    if (settings.packageFile == nullptr) {
        return ErrNoPackageFile;
    }
    if (!program.cataloguePrepared) {
        if (const ErrorCode code = prepareCatalogue(program, settings.playerOptions);
            code != ErrNone) {
            return code;
        }
    }
    return program.session.runPackageCommand(program.packageReader, settings.packageFile, key, how);
}

} // namespace

StartResult initialise(Program& program, std::span<char* const> arguments,
                       const std::function<void()>& aheadOfScreen) {
    settings = Settings{};

    // Host programs answer --help and --version; nothing else is looked at first.
    if (const HostQuery* query = hostQuery(arguments)) {
        return answerHostQuery(*query);
    }
    // Help comes before the player is looked for.
    if (asksForHelp(arguments)) {
        return usage();
    }
    // No other request before both checks of the player pass.
    if (!program.player.isPlayerResident()) {
        return failWith(ErrPlayerNotResident);
    }
    if (program.player.getPlayerVersion() < MinimumPlayerVersion) {
        return failWith(ErrPlayerTooOld);
    }
    // Where to come back to after loading songs and at exit.
    if (!program.startDirectory.saveStartDirectory()) {
        return failWith(ErrNoCurrentDir);
    }
    // The player's option string, from KLANG unless KLC's -b says otherwise.
    settings.playerOptions = pc98::dos().getEnv("KLANG");
    if (const char* klc = pc98::dos().getEnv("KLC"); klc != nullptr) {
        if (const ErrorCode code = parseKlcWords(program, klc); code != ErrNone) {
            return failWith(code);
        }
    }
    // The tables' sizes, a host setting beside KLC.
    if (const char* limits = pc98::dos().getEnv(LimitsVariable); limits != nullptr) {
        if (std::string problem; !parseTableLimits(limits, settings.limits, problem)) {
            const std::string line = "klc: " + problem + ".\n";
            static_cast<void>(pc98::standardError().write(line));
            return endWith(ErrBadEnvironment);
        }
    }
    if (settings.playerOptions == nullptr) {
        settings.playerOptions = CurrentDirectoryOptions;
    }
    // The external buffer to step back to after a one-shot command.
    if (std::uint8_t number = 0; program.player.getExternalBuffer(number) == 0) {
        program.startBuffer = number;
    }

    // The command line. The one-shot commands act as they are parsed, with the values gathered so
    // far.
    bool oneShotRan = false;
    GetoptState state;
    for (;;) {
        const int letter = getopt(arguments, CommandLineOptionString, state);
        if (letter == GetoptEnd) {
            break;
        }
        if (letter == GetoptError) {
            return usage();
        }
        if (letter == 'a' || letter == 'x') {
            const LoadHow how = letter == 'x' ? LoadHow::Exchange : LoadHow::Append;
            if (const ErrorCode code = runPackageCommand(program, state.value, how);
                code != ErrNone) {
                return failWith(code, settings.packageFile);
            }
            oneShotRan = true;
        } else if (letter == 'c') {
            program.session.runClearCommand();
            oneShotRan = true;
        } else {
            applySetting(letter, state.value);
        }
    }
    // A word that is no option ends the options: it is a usage error.
    if (static_cast<std::size_t>(state.index) < arguments.size()) {
        return usage();
    }
    // After a one-shot command the program ends here. Unpacked files stay, and neither the function
    // keys nor the input method have been touched.
    if (oneShotRan) {
        program.session.finishCommands(program.startBuffer);
        return endWith(0);
    }
    if (aheadOfScreen) {
        aheadOfScreen();
    }
    // The catalogue, synchronised with the player's buffer.
    if (const ErrorCode code = prepareCatalogue(program, settings.playerOptions); code != ErrNone) {
        return failWith(code);
    }
    // The index file links the catalogue's entries to their titles and credits.
    if (settings.indexFile != nullptr &&
        !program.index.loadIndex(settings.indexFile, program.catalogue)) {
        return failWith(ErrIndexUnreadable, settings.indexFile);
    }
    // The package keys. A package file that cannot be opened gives an empty list.
    if (settings.packageFile != nullptr) {
        if (const ErrorCode code = program.packages.loadPackageList(settings.packageFile);
            code != ErrNone) {
            return failWith(code);
        }
    }
    // The labels of the function keys, for the interactive run.
    program.functionKeys.setLabels();
    return StartResult{true, 0};
}

} // namespace klc
