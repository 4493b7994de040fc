// Command-line options, usage listing, help text and settings echo.
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_internal.h"
#include "text/console.h"

namespace sitedex {
namespace {

// Turns the command-line arguments into Settings and builds the texts that go with them: usage
// listing, help, settings echo and the notice on stray arguments. The table kOptions drives both
// parsing and the usage listing, so an option is declared once, with a pointer to the Settings
// member it fills. Nothing here writes output or ends the program; parseOptions reports its
// outcome as a verdict, and the text functions return strings for the caller to print.
enum class OptionKind { Text, Truth };

// An option and the setting it fills: `text` for a text option, `truth`
// for a truth-value option (the other is null).
struct OptionDef {
    // Without dashes; parseOptions strips one or two before the lookup.
    std::string_view name;
    OptionKind kind;
    std::string_view description;
    std::string Settings::*text = nullptr;
    bool Settings::*truth = nullptr;
};

// In byte order of the names, the order of the usage listing.
constexpr OptionDef kOptions[] = {
    {"baseURL", OptionKind::Text, "BaseURL der Webseite zum Eintrag in die Sitemap.xml", &Settings::baseURL},
    {"bundle", OptionKind::Truth, "Zusätzlich das Suchbündel für die Suchseite im Ordner sitedex/ erstellen", nullptr,
     &Settings::bundle},
    {"cli", OptionKind::Truth, "Am Ende des Programms testweise manuell in der Kommandozeile eine Suche durchführen",
     nullptr, &Settings::cli},
    {"help", OptionKind::Truth, "Anzeige eines kleinen Hilfetextes", nullptr, &Settings::help},
    {"if", OptionKind::Text, "Verzeichnis mit den einzulesenden HTML-Dateien", &Settings::sourceDir},
    {"of", OptionKind::Text, "Ausgabeverzeichnis für die Datei index.json", &Settings::targetDir},
    {"prefix", OptionKind::Text,
     "Prefix für die Links der Suchergebnisse falls online die HTML-Daten nicht im Hauptverzeichnis der "
     "Domain liegen",
     &Settings::prefix},
    {"version", OptionKind::Truth, "Anzeige der Programmversion", nullptr, &Settings::version},
};

// Checked at compile time, so that parseOptions and usageText may follow the member pointer that
// `kind` selects without testing it for null.
constexpr bool namesSortedAndKindsMatch() {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionDef& def = kOptions[i];
        if ((def.kind == OptionKind::Text) != (def.text != nullptr)) return false;
        if ((def.kind == OptionKind::Truth) != (def.truth != nullptr)) return false;
        // The strict comparison rejects duplicate names as well as wrong order.
        if (i > 0 && !(kOptions[i - 1].name < def.name)) return false;
    }
    return true;
}
static_assert(namesSortedAndKindsMatch(), "options in byte order of their names, each with its setting");

// Exact, case-sensitive match; null for an unknown name. The result points into the static table
// and stays valid.
const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& def : kOptions)
        if (def.name == name) return &def;
    return nullptr;
}

// The truth values the command line accepts; false when `text` is none.
bool parseTruthValue(std::string_view text, bool& value) {
    // Only these spellings count: "yes" or "tRUE" matches neither list and leaves `value`
    // untouched.
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
        if (text == t) return value = true, true;
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
        if (text == f) return value = false, true;
    return false;
}

// Settings read before the faulty argument stay in the result; only the verdict and the message
// change.
ParsedOptions failure(ParsedOptions out, std::string message) {
    out.verdict = ParseVerdict::Error;
    out.error = std::move(message);
    return out;
}

}  // namespace

// Reads from left to right and stops at the first argument that is not an option, so options after
// it are not recognised but end up in the leftovers. A repeated option overwrites its earlier
// value, and the first error or -h ends the parse at once.
ParsedOptions parseOptions(const std::vector<std::string_view>& args) {
    ParsedOptions out;
    std::size_t i = 0;
    while (i < args.size()) {
        std::string_view arg = args[i];
        // The index is not advanced here, so this argument becomes the first leftover, unlike
        // "--", which is dropped.
        if (arg.size() < 2 || arg[0] != '-') break;  // a plain argument or "-" alone
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) {  // "--" ends the options and is consumed
                ++i;
                break;
            }
            dashes = 2;
        }
        std::string_view name = arg.substr(dashes);
        // Rejects forms such as "---if" and "-=x". After this the name has at least one character,
        // and its first is not '='.
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return failure(std::move(out), "bad flag syntax: " + std::string(arg));
        // From here `i` points at the following argument, which a text option may take as its
        // value.
        ++i;

        bool hasValue = false;
        std::string_view value;
        // Only the first '=' separates: "-prefix=/a=b" gives the name "prefix" and the value
        // "/a=b". "-if=" counts as having a value, the empty one.
        std::size_t eq = name.find('=', 1);
        if (eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }

        const OptionDef* def = findOption(name);
        if (def == nullptr) {
            // Reached only because the table holds no "h"; an entry of that name would take
            // precedence.
            if (name == "h") {
                out.verdict = ParseVerdict::Usage;
                return out;
            }
            return failure(std::move(out), "flag provided but not defined: -" + std::string(name));
        }

        if (def->kind == OptionKind::Truth) {
            // A bare truth option means true and never takes the next argument: "-cli false" sets
            // cli to true, and "false" then ends the options as a leftover. Switching one off
            // needs "-cli=false".
            bool truth = true;
            if (hasValue && !parseTruthValue(value, truth))
                return failure(std::move(out), "invalid boolean value " + console::quote(value) + " for -" +
                                                   std::string(name) + ": parse error");
            out.settings.*(def->truth) = truth;
            continue;
        }

        if (!hasValue) {
            // The next argument is taken whatever it looks like: "-if -cli" sets sourceDir to
            // "-cli" and leaves cli alone.
            if (i == args.size()) return failure(std::move(out), "flag needs an argument: -" + std::string(name));
            value = args[i++];
        }
        (out.settings.*(def->text)).assign(value);
    }
    for (; i < args.size(); ++i) out.leftovers.emplace_back(args[i]);
    return out;
}

std::string usageText(std::string_view exePath) {
    std::string text = "Usage of " + std::string(exePath) + ":\n";
    // Defaults are read from a fresh Settings, so the listing follows the initialisers in the
    // struct.
    const Settings defaults;
    for (const OptionDef& def : kOptions) {
        text += "  -";
        text += def.name;
        if (def.kind == OptionKind::Text) text += " string";
        text += "\n    \t";
        text += def.description;
        if (def.kind == OptionKind::Text) {
            const std::string& defaultValue = defaults.*(def.text);
            // Text options with an empty default get no "(default ...)" part, and truth options
            // show none at all.
            if (!defaultValue.empty()) text += " (default " + console::quote(defaultValue) + ")";
        }
        text += '\n';
    }
    return text;
}

std::string exeName(std::string_view exePath) {
    if (exePath.empty()) return ".";
    while (!exePath.empty() && exePath.back() == '/') exePath.remove_suffix(1);
    // Nothing left after stripping means the path was slashes only. Otherwise "/usr/bin/sitedex/"
    // has become "/usr/bin/sitedex" and yields "sitedex".
    if (exePath.empty()) return "/";
    std::size_t slash = exePath.rfind('/');
    if (slash != std::string_view::npos) exePath.remove_prefix(slash + 1);
    return std::string(exePath);
}

// The help text is the tool's own, word for word: its spellings ("Érgebnis",
// "indx.json", "Startseit", "testmweise", "Pfadseperator"), its double
// spaces and its list of error codes (which are not the exit statuses) are
// kept on purpose, for the users and scripts that know it. Only the two
// lines each of -bundle and -version are new.
std::string helpText(std::string_view name) {
    std::string text = "Aufruf des Programmes mit:\n";
    text += name;
    text += "  --if=[Inputpath] --of=[Outputpath] -prefix=/wp -help Anzeige des Hilfetextes\n";
    text +=
        "\n"
        "if = Quellverzeichnis: dort liegen die zu durchsuchenden Dateien\n"
        " \n"
        "of = Zielverzeichnis: dort wird das Érgebnis als indx.json abgelegt\n"
        " \n"
        "prefix =  Präfix für die Dateinamen als Link auf dem Zielrechner Default: /wp/posts\n"
        "          hier bitte keinen Pfadseperator am Ende angeben !\n"
        " \n"
        "baseURL = URL der Startseit (für Eintrag in sitemap.xml)\n"
        "\n"
        "bundle = Zusätzlich das Suchbündel für die Suchseite im Ordner sitedex/ des Zielverzeichnisses erstellen\n"
        " \n"
        "cli =  Am Ende des Programms können Sie testmweise manuell nach Begriffen auf der Kommandozeile suchen\n"
        " \n"
        "version = Anzeige der Programmversion\n"
        " \n"
        "Fehlercodes:\n"
        "2: Fehler beim Scannen der Dateien\n"
        "3. Fehler beim Schreiben der Datei index.json\n"
        "4. Fehler beim Anlegen der Datei rsync_schalter.txt\n"
        "5. Fehler beim Beschreiben der Datei rsync_schalter.txt\n";
    return text;
}

std::string ensureTrailingSeparator(std::string_view datName) {
    std::string out(datName);
    // The empty test must come first, since back() on an empty string is undefined. An empty name
    // becomes "/".
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

// The echo's lines are the tool's own: "baseURL;" with a semicolon and
// "help" without a colon are kept on purpose.
std::string settingsEcho(std::string_view exePath, const Settings& s) {
    // The bundle and version settings are not echoed. Directories appear as given, before any
    // separator is appended.
    std::string text;
    text += console::joinLine({exePath});
    text += console::joinLine({"sourceDir:", s.sourceDir});
    text += console::joinLine({"targetDir:", s.targetDir});
    text += console::joinLine({"baseURL;", s.baseURL});
    text += console::joinLine({"prefix:", s.prefix});
    text += console::joinLine({"cli:", s.cli ? "true" : "false"});
    text += console::joinLine({"help", s.help ? "true" : "false"});
    return text;
}

// Arguments are joined by single spaces without quoting: "a" and "b" give "[a b]", and so does the
// single argument "a b".
std::string strayArgumentNotice(const std::vector<std::string>& leftovers) {
    std::string list = "[";
    for (std::size_t i = 0; i < leftovers.size(); ++i) {
        if (i > 0) list += ' ';
        list += leftovers[i];
    }
    list += ']';
    return console::joinLine({"unbekannte Befehlszeilenargumente:", list});
}

}  // namespace sitedex
