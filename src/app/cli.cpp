/*
 * Dispatches the program's command line. RunMain copies the arguments into strings. A first
 * argument without a leading dash is looked up in kSubcommands, and the matching function runs on
 * the remaining arguments; anything else goes to ParseWindowArgs, which either ends the program
 * with a status or leaves options for RunWindow. Subcommands call ParseSubcommandArgs, which adds
 * --help and prints help built by OptionsHelp, and SubcommandUsageError, so all of them share one
 * help and error layout. SubcommandApplication supplies the Qt application object a subcommand
 * needs when none exists yet.
 */
#include "app/cli.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/startfolder.h"
#include "app/tfcomm.h"

namespace {
// The name is matched exactly against the first argument and the usage text is printed in the
// general help. The run function gets the arguments after the name and returns the exit status. A
// null name marks the end of the table.
struct Subcommand {
    const char* name;
    const char* usage;
    int (*run)(const CliArgs&);
};

// Each subcommand joins this table when its area provides it.
const Subcommand kSubcommands[] = {
    {"report", "report IN.db --pdf OUT.pdf   the record table's printed report as a PDF file", CmdReport},
    {"convert", "convert IN OUT               an old table file as text (or, for OUT ending in .db, a Paradox copy)",
     CmdConvert},
    {"decode", "decode [FILE]                decode frame texts (one per line; stdin without FILE)", CmdDecode},
    {"log",
     "log [--simulate | --frames FILE] [--count N] [--time SECONDS] [--limit N] [--interval SECONDS]\n"
     "                 [--repeat] [--format text|csv|db] [--out FILE]\n"
     "                               record readings from the cable without a window",
     CmdLog},
    {"scan", "scan [--simulate]            list the HID devices and which of them is the cable", CmdScan},
    {"chart",
     "chart FILE --out OUT.png|OUT.svg|OUT.pdf [--width W] [--height H] [--from TIME] [--to TIME]\n"
     "                               the readings of a table, journal or logger CSV over time, as a picture",
     CmdChart},
    {"stats", "stats FILE [--format text|csv|json] [--min X] [--max Y]\n"
              "                               statistics per unit group of a table, journal or logger CSV",
     CmdStats},
    {nullptr, nullptr, nullptr},
};

void PrintHelp() {
    std::printf(
        "ms42k %s - interface program of the MS42K multimeter\n\n"
        "usage:\n"
        "  ms42k                 open the window\n"
        "  ms42k --simulate      open the window with a simulated cable and meter plugged in\n"
        "  ms42k --com1 PATH     use the serial device PATH as COM1 (or set MS42K_COM1=PATH)\n"
        "  ms42k --user-folder   work in ~/Documents/ms42k (made if missing), as the desktop menu does\n"
        "  ms42k --help          this text\n"
        "  ms42k --version       the version\n",
        MS42K_VERSION);
    // Makes the subcommand heading print once, and only when the table holds at least one named
    // entry.
    bool any = false;
    for (const auto& s : kSubcommands) {
        // The range loop also visits the terminating entry, whose name is null.
        if (!s.name) continue;
        if (!any) std::printf("\nsubcommands (each with --help):\n");
        any = true;
        std::printf("  ms42k %s\n", s.usage);
    }
    std::printf("\nexit status: 0 success, 1 failure, 2 usage error\n");
}

int RunWindow(int argc, char** argv, const AppOptions& options) {
    // The application object must exist before the window is constructed; the status exec returns
    // when the event loop quits becomes the exit status.
    Ms42kApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ms42k"));
    TFCOMM window(options);
    window.show();
    return app.exec();
}

// QCommandLineParser::parse skips the first element as the program name, so the name goes first
// and only the arguments are parsed. The arguments are converted from the local 8-bit encoding.
QStringList ParserInput(const std::string& program, const CliArgs& args) {
    QStringList list{QString::fromStdString(program)};
    for (const auto& a : args) list << QString::fromLocal8Bit(a.c_str());
    return list;
}

// The options' part of a help text: names, value name and description, one option a line.
std::string OptionsHelp(const QList<QCommandLineOption>& options) {
    // All rows are built first so the widest names column is known before any line is written. For
    // example, "-h, --help" and "--out FILE" are both 10 characters, so every description starts
    // at column 14.
    std::vector<std::pair<std::string, std::string>> rows;
    size_t width = 0;
    for (const auto& o : options) {
        QString names;
        for (const QString& n : o.names()) {
            if (!names.isEmpty()) names += QStringLiteral(", ");
            // One-letter names get one dash and longer names two, so "h" and "help" become "-h,
            // --help".
            names += (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        }
        if (!o.valueName().isEmpty()) names += QLatin1Char(' ') + o.valueName();
        rows.emplace_back(names.toStdString(), o.description().toStdString());
        width = std::max(width, rows.back().first.size());
    }
    std::string out = "options:\n";
    for (const auto& [names, description] : rows) {
        // Padding of width minus this name's length plus 2 puts every description at column width
        // + 4.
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

// The name is the synopsis up to its first space, so "log [--simulate ..." gives "log". The whole
// synopsis, line breaks included, is printed as the usage line.
int SubcommandUsageError(const std::string& synopsis, const std::string& why) {
    const std::string name = synopsis.substr(0, synopsis.find(' '));
    std::fprintf(stderr, "ms42k %s: %s\nusage: ms42k %s\n(ms42k %s --help tells more)\n", name.c_str(), why.c_str(),
                 synopsis.c_str(), name.c_str());
    return kExitUsage;
}

// The options are taken by value so --help can be appended without touching the caller's list; in
// the help text it comes last. On -1 the caller reads values and positional arguments from its own
// parser.
int ParseSubcommandArgs(QCommandLineParser& parser, QList<QCommandLineOption> options, const std::string& synopsis,
                        const CliArgs& args) {
    const std::string name = synopsis.substr(0, synopsis.find(' '));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("this text"));
    options.append(help);
    parser.addOptions(options);
    // A single dash before a long name is taken as two ("-out" as "--out").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(ParserInput("ms42k " + name, args));
    // --help wins over the other arguments, even over wrong ones.
    if (parser.isSet(help)) {
        std::printf("usage: ms42k %s\n\n%s\nexit status: 0 success, 1 failure, 2 usage error\n", synopsis.c_str(),
                    OptionsHelp(options).c_str());
        return kExitOk;
    }
    if (!parsed) return SubcommandUsageError(synopsis, parser.errorText().toStdString());
    return -1;
}

// Qt keeps references to argc and argv for the application's lifetime, so they are static. The
// caller holds the returned pointer for as long as it needs the application.
std::unique_ptr<QCoreApplication> SubcommandApplication(bool gui) {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "ms42k";
    static char* argv[] = {name, nullptr};
    if (!gui) return std::make_unique<QCoreApplication>(argc, argv);
    // A platform the user already set is kept; otherwise offscreen lets painting work without a
    // display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

int ParseWindowArgs(const CliArgs& args, AppOptions& options) {
    QCommandLineParser parser;
    // These options carry no descriptions because PrintHelp writes its own text.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption simulate(QStringLiteral("simulate"));
    const QCommandLineOption com1(QStringLiteral("com1"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption userFolder(QStringLiteral("user-folder"));
    parser.addOptions({help, version, simulate, com1, userFolder});
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(ParserInput("ms42k", args));
    // userFolder is set even when --help or --version returns early, so RunMain enters the folder
    // for those too.
    options.userFolder = parsed && parser.isSet(userFolder);
    // --help is checked before --version, so it wins when both are given.
    if (parsed && parser.isSet(help)) {
        PrintHelp();
        return kExitOk;
    }
    if (parsed && parser.isSet(version)) {
        std::printf("ms42k %s\n", MS42K_VERSION);
        return kExitOk;
    }
    std::string why;
    // Only the first problem is reported: a parse error, then the first positional argument, then
    // an empty --com1 value.
    if (!parsed)
        why = parser.errorText().toStdString();
    else if (!parser.positionalArguments().isEmpty())
        why = "unexpected argument '" + parser.positionalArguments().first().toStdString() + "'";
    else if (parser.isSet(com1) && parser.value(com1).isEmpty())
        why = "--com1 needs the path of a serial device";
    if (!why.empty()) {
        std::fprintf(stderr, "ms42k: %s (see ms42k --help)\n", why.c_str());
        return kExitUsage;
    }
    // Options are stored only after every check has passed; ApplyWindowOption's result is not
    // looked at.
    if (parser.isSet(com1)) options.com1Path = parser.value(com1).toLocal8Bit().toStdString();
    if (parser.isSet(simulate)) ApplyWindowOption("--simulate", options);
    return -1;
}

int RunMain(int argc, char** argv) {
    AppOptions options;
    CliArgs rest;
    for (int i = 1; i < argc; ++i) rest.emplace_back(argv[i]);

    // An empty first argument also goes to the window parsing, not to the subcommand lookup. Names
    // are compared exactly, so letter case matters.
    if (!rest.empty() && !rest[0].empty() && rest[0][0] != '-') {
        for (const auto& s : kSubcommands) {
            if (s.name && rest[0] == s.name) {
                try {
                    // An exception that escapes a subcommand is printed with the subcommand's name
                    // and ends the program with status 1.
                    return s.run(CliArgs(rest.begin() + 1, rest.end()));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "ms42k %s: %s\n", s.name, e.what());
                    return kExitFailure;
                }
            }
        }
        std::fprintf(stderr, "ms42k: unknown subcommand '%s' (see ms42k --help)\n", rest[0].c_str());
        return kExitUsage;
    }
    const int status = ParseWindowArgs(rest, options);
    // A usage error returns before the user folder is entered; help and version go on to enter it.
    if (status == kExitUsage) return status;
    // The user's folder is entered before --version answers, so the desktop entry's command
    // line can be tried without opening the window.
    if (options.userFolder) {
        const QString problem = EnterUserWorkFolder();
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "ms42k: %s\n", problem.toLocal8Bit().constData());
            return kExitFailure;
        }
    }
    if (status >= 0) return status;
    // Only the program name is passed on (argc 1), so the application object does not see the
    // options parsed here.
    return RunWindow(argc > 0 ? 1 : 0, argv, options);
}
