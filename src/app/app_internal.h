#pragma once
// The parts of the run (app.h): option parsing, help text, settings echo
// and the interactive search, for the app library's files and its tests.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"

namespace sitedex {

// The run settings, as parsed from the command line.
struct Settings {
    std::string sourceDir = "../../../offline/";
    std::string targetDir = "../../../offline/";
    std::string prefix = "/wp/";
    std::string baseURL = "https://example.com";
    bool bundle = false;
    bool cli = false;
    bool help = false;
    bool version = false;
};

enum class ParseVerdict {
    Run,    // options read; go on with the run (or the version, or the help text)
    Usage,  // -h: show the usage listing, status 0
    Error,  // malformed or unknown option: message and usage listing, status 2
};

struct ParsedOptions {
    ParseVerdict verdict = ParseVerdict::Run;
    Settings settings;
    std::vector<std::string> leftovers;  // arguments after the options
    std::string error;                   // the message line (without newline) on Error
};

// Parses the arguments that follow the program's name.
ParsedOptions parseOptions(const std::vector<std::string_view>& args);

// The usage listing for -h and option errors, starting "Usage of <exePath>:".
std::string usageText(std::string_view exePath);

// The last path element of exePath ("." for an empty path, "/" for slashes only).
std::string exeName(std::string_view exePath);

// The 21 lines written for -help.
std::string helpText(std::string_view exeName);

// datName with one "/" appended unless it already ends in "/".
std::string ensureTrailingSeparator(std::string_view datName);

// The seven lines of the settings echo.
std::string settingsEcho(std::string_view exePath, const Settings& settings);

// The stray-argument notice line.
std::string strayArgumentNotice(const std::vector<std::string>& leftovers);

// ---- interactive search -------------------------------------------------

// Buffered reader over a file descriptor (standard input in the program).
struct InputReader {
    int fd = 0;
    std::string buffer;
    std::size_t pos = 0;
    bool ended = false;  // end of input or a read failure

    explicit InputReader(int fd_ = 0) : fd(fd_) {}
    // Next byte, or -1 at the end of the input.
    int peekByte();
    void skipByte() { ++pos; }
};

// The longest query word held. No real word comes near it; a longer one is
// answered as unknown, so a line of any length costs no more memory.
inline constexpr std::size_t kMaxQueryBytes = 65536;

struct Query {
    std::string word;
    bool overlong = false;  // the word passed kMaxQueryBytes; `word` is then empty
};

// Reads one query: the first word of the next line, with the rest of that
// line consumed. An empty or blank line, or the end of the input, gives an
// empty word.
Query readQuery(InputReader& in);

// Prompts for words on standard output and answers from the word index
// until "exit", an empty query or the end of the input.
void interactiveSearch(InputReader& in, const WordIndex& index);

}  // namespace sitedex
