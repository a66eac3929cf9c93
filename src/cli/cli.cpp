/*
 * Shared command-line code for the subcommands. A subcommand's synopsis supplies its name, which
 * is the text before the first space, and every message reuses that name. ParseSubcommandArgs adds
 * --help to the caller's options and parses the list that ParserInput builds. It then either ends
 * the subcommand with a status (help printed, or a usage error through SubcommandUsageError) or
 * returns -1 so the caller reads the parser itself. FindSubcommand and RunSubcommand dispatch by
 * name over Subcommand entries such as the constants at the end, and RunSubcommand turns a
 * std::exception into status 1.
 */
#include "cli/cli.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {
// The options' part of a help text: names, value name and description, one option a line.
std::string OptionsHelp(const QList<QCommandLineOption>& options) {
    // Rows are gathered first so that the widest names column is known before any line is written.
    std::vector<std::pair<std::string, std::string>> rows;
    size_t width = 0;
    for (const auto& o : options) {
        QString names;
        for (const QString& n : o.names()) {
            if (!names.isEmpty()) names += QStringLiteral(", ");
            // One-letter names get one dash and longer ones two, so the names {"h", "help"} give
            // "-h, --help".
            names += (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        }
        if (!o.valueName().isEmpty()) names += QLatin1Char(' ') + o.valueName();
        rows.emplace_back(names.toStdString(), o.description().toStdString());
        width = std::max(width, rows.back().first.size());
    }
    std::string out = "options:\n";
    for (const auto& [names, description] : rows) {
        // Every description starts at column width + 4. With width 12, the names "-h, --help" (10
        // characters) are followed by 4 spaces, which gives 2 + 10 + 4 = 16.
        out += "  " + names + std::string(width - names.size() + 2, ' ');
        // Continuation lines of a description line up under its first line.
        for (char c : description) {
            out += c;
            if (c == '\n') out += std::string(width + 4, ' ');
        }
        out += '\n';
    }
    return out;
}
}  // namespace

// QCommandLineParser treats the first element as the program name, so it goes first. The arguments
// are decoded from the local 8-bit encoding.
QStringList ParserInput(const std::string& program, const CliArgs& args) {
    QStringList list{QString::fromStdString(program)};
    for (const auto& a : args) list << QString::fromLocal8Bit(a.c_str());
    return list;
}

int SubcommandUsageError(const std::string& synopsis, const std::string& why) {
    // When the synopsis has no space, find gives npos and the whole synopsis is the name.
    const std::string name = synopsis.substr(0, synopsis.find(' '));
    std::fprintf(stderr, "ms42k %s: %s\nusage: ms42k %s\n(ms42k %s --help tells more)\n", name.c_str(), why.c_str(),
                 synopsis.c_str(), name.c_str());
    return kExitUsage;
}

int ParseSubcommandArgs(QCommandLineParser& parser, QList<QCommandLineOption> options, const std::string& synopsis,
                        const CliArgs& args) {
    const std::string name = synopsis.substr(0, synopsis.find(' '));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("this text"));
    // The options arrive by value, so appending help leaves the caller's list as it was, and the
    // help text lists it last.
    options.append(help);
    parser.addOptions(options);
    // A single dash before a long name is taken as two ("-out" as "--out").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse, unlike process, does not exit on an error, so the result is held until --help has
    // been checked.
    const bool parsed = parser.parse(ParserInput("ms42k " + name, args));
    // --help wins over the other arguments, even over wrong ones.
    if (parser.isSet(help)) {
        std::printf("usage: ms42k %s\n\n%s\nexit status: 0 success, 1 failure, 2 usage error\n", synopsis.c_str(),
                    OptionsHelp(options).c_str());
        return kExitOk;
    }
    if (!parsed) return SubcommandUsageError(synopsis, parser.errorText().toStdString());
    // An option that takes a value is given once: of two, neither would be sure to count.
    for (const QCommandLineOption& o : options)
        if (!o.valueName().isEmpty() && parser.values(o).size() > 1)
            return SubcommandUsageError(synopsis, "--" + o.names().first().toStdString() + " given twice");
    // -1 tells the caller to go on; every status that ends the subcommand here is 0 or 2.
    return -1;
}

std::unique_ptr<QCoreApplication> SubcommandApplication() {
    // Only one QCoreApplication may exist, so an existing one stays in use and the caller gets an
    // empty pointer.
    if (QCoreApplication::instance()) return nullptr;
    // Static because QCoreApplication keeps the argc reference and argv for its whole life, so
    // they must outlive it.
    static int argc = 1;
    static char name[] = "ms42k";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

void PrintSubcommandUsages(std::span<const Subcommand> subcommands) {
    bool any = false;
    for (const Subcommand& s : subcommands) {
        // The heading is printed only before the first entry, so an empty span prints nothing.
        if (!any) std::printf("\nsubcommands (each with --help):\n");
        any = true;
        std::printf("  ms42k %s\n", s.usage);
    }
}

const Subcommand* FindSubcommand(std::span<const Subcommand> subcommands, const std::string& name) {
    for (const Subcommand& s : subcommands)
        if (name == s.name) return &s;
    return nullptr;
}

int RunSubcommand(const Subcommand& subcommand, const CliArgs& args) {
    try {
        // Only std::exception is turned into a message and status 1; any other exception leaves
        // this function.
        return subcommand.run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ms42k %s: %s\n", subcommand.name, e.what());
        return kExitFailure;
    }
}

// Continuation lines of a usage are indented 31 spaces so that they line up under the description
// in the program's help.
const Subcommand kConvertCommand{
    "convert",
    "convert IN OUT [--format text|csv|db]\n"
    "                               an old table file as text, as CSV (OUT ending in .csv) or as a Paradox\n"
    "                               copy (OUT ending in .db); - is standard input or output",
    CmdConvert};
const Subcommand kDecodeCommand{
    "decode", "decode [FILE]                decode frame texts (one per line; stdin without FILE)", CmdDecode};
const Subcommand kLogCommand{
    "log",
    "log [--simulate | --frames FILE] [--count N] [--time SECONDS] [--limit N] [--interval SECONDS]\n"
    "                 [--repeat] [--format text|csv|db] [--out FILE|-]\n"
    "                               record readings from the cable without a window",
    CmdLog};
const Subcommand kScanCommand{
    "scan", "scan [--simulate]            list the HID devices and which of them is the cable", CmdScan};
const Subcommand kStatsCommand{"stats",
                               "stats FILE [--format text|csv|json] [--min X] [--max Y]\n"
                               "                               statistics per unit group of a table, journal or logger CSV",
                               CmdStats};
