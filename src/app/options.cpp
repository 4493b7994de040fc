// Command-line options, usage listing, help text and settings echo.
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "text/console.h"

namespace sitedex {
namespace {

enum class OptionKind { Text, Truth };

struct OptionDef {
    std::string_view name;
    OptionKind kind;
    std::string_view description;
};

// In byte order of the names, the order of the usage listing.
constexpr OptionDef kOptions[] = {
    {"baseURL", OptionKind::Text, "BaseURL der Webseite zum Eintrag in die Sitemap.xml"},
    {"cli", OptionKind::Truth,
     "Am Ende des Programms testweise manuell in der Kommandozeile eine Suche durchführen"},
    {"help", OptionKind::Truth, "Anzeige eines kleinen Hilfetextes"},
    {"if", OptionKind::Text, "Verzeichnis mit den einzulesenden HTML-Dateien"},
    {"of", OptionKind::Text, "Ausgabeverzeichnis für die Datei index.json"},
    {"prefix", OptionKind::Text,
     "Prefix für die Links der Suchergebnisse falls online die HTML-Daten nicht im Hauptverzeichnis der "
     "Domain liegen"},
};

const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& def : kOptions)
        if (def.name == name) return &def;
    return nullptr;
}

std::string* textSetting(Settings& s, std::string_view name) {
    if (name == "baseURL") return &s.baseURL;
    if (name == "if") return &s.sourceDir;
    if (name == "of") return &s.targetDir;
    if (name == "prefix") return &s.prefix;
    return nullptr;
}

bool* truthSetting(Settings& s, std::string_view name) {
    if (name == "cli") return &s.cli;
    if (name == "help") return &s.help;
    return nullptr;
}

// The truth values the command line accepts; false when `text` is none.
bool parseTruthValue(std::string_view text, bool& value) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
        if (text == t) return value = true, true;
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
        if (text == f) return value = false, true;
    return false;
}

std::string defaultOf(std::string_view name) {
    Settings defaults;
    std::string* value = textSetting(defaults, name);
    return value ? *value : std::string();
}

ParsedOptions failure(ParsedOptions out, std::string message) {
    out.verdict = ParseVerdict::Error;
    out.error = std::move(message);
    return out;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string_view>& args) {
    ParsedOptions out;
    std::size_t i = 0;
    while (i < args.size()) {
        std::string_view arg = args[i];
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
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return failure(std::move(out), "bad flag syntax: " + std::string(arg));
        ++i;

        bool hasValue = false;
        std::string_view value;
        std::size_t eq = name.find('=', 1);
        if (eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }

        const OptionDef* def = findOption(name);
        if (def == nullptr) {
            if (name == "h") {
                out.verdict = ParseVerdict::Usage;
                return out;
            }
            return failure(std::move(out), "flag provided but not defined: -" + std::string(name));
        }

        if (def->kind == OptionKind::Truth) {
            bool truth = true;
            if (hasValue && !parseTruthValue(value, truth))
                return failure(std::move(out), "invalid boolean value " + console::quote(value) + " for -" +
                                                   std::string(name) + ": parse error");
            *truthSetting(out.settings, name) = truth;
            continue;
        }

        if (!hasValue) {
            if (i == args.size())
                return failure(std::move(out), "flag needs an argument: -" + std::string(name));
            value = args[i++];
        }
        textSetting(out.settings, name)->assign(value);
    }
    for (; i < args.size(); ++i) out.leftovers.emplace_back(args[i]);
    return out;
}

std::string usageText(std::string_view exePath) {
    std::string text = "Usage of " + std::string(exePath) + ":\n";
    for (const OptionDef& def : kOptions) {
        text += "  -";
        text += def.name;
        if (def.kind == OptionKind::Text) text += " string";
        text += "\n    \t";
        text += def.description;
        if (def.kind == OptionKind::Text) {
            std::string defaultValue = defaultOf(def.name);
            if (!defaultValue.empty()) text += " (default " + console::quote(defaultValue) + ")";
        }
        text += '\n';
    }
    return text;
}

std::string exeName(std::string_view exePath) {
    if (exePath.empty()) return ".";
    while (!exePath.empty() && exePath.back() == '/') exePath.remove_suffix(1);
    if (exePath.empty()) return "/";
    std::size_t slash = exePath.rfind('/');
    if (slash != std::string_view::npos) exePath.remove_prefix(slash + 1);
    return std::string(exePath);
}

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
        "cli =  Am Ende des Programms können Sie testmweise manuell nach Begriffen auf der Kommandozeile suchen\n"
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
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

std::string settingsEcho(std::string_view exePath, const Settings& s) {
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
