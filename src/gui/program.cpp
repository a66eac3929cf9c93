/*
 * Chooses between the window and a subcommand from the first argument: a first argument not
 * starting with '-' is looked up in kSubcommands and run, and anything else goes through
 * ParseWindowArgs, which returns a status to stop with or -1 to go on. Before the window's
 * application object is made, RunWindow checks for a display and holds Qt's messages in
 * StartMessages, so a failed platform start ends with one line and status 1.
 * GuiSubcommandApplication gives the painting subcommands a QGuiApplication, on the offscreen
 * platform by default, with one Qt runtime-directory warning filtered out.
 */
#include "gui/program.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "gui/application.h"
#include "gui/startfolder.h"
#include "gui/tfcomm.h"

namespace {
const Subcommand kReportCommand{
    "report", "report IN.db --pdf OUT.pdf   the record table's printed report as a PDF file (- standard output)",
    CmdReport};
const Subcommand kChartCommand{
    "chart",
    "chart FILE --out OUT.png|OUT.svg|OUT.pdf [--width W] [--height H] [--from TIME] [--to TIME]\n"
    "                               the readings of a table, journal or logger CSV over time, as a picture",
    CmdChart};

// Every subcommand of the program, in the order the help lists them.
const Subcommand kSubcommands[] = {kReportCommand, kConvertCommand, kDecodeCommand, kLogCommand,
                                   kScanCommand,   kChartCommand,   kStatsCommand};

void PrintHelp() {
    std::printf(
        "ms42k %s - interface program of the MS42K multimeter\n\n"
        "usage:\n"
        "  ms42k                 open the window\n"
        "  ms42k --simulate      open the window with a simulated cable and meter plugged in\n"
        "  ms42k --com1 PATH     use the serial device PATH as COM1 (or set MS42K_COM1=PATH)\n"
        "  ms42k --user-folder   work in ~/Documents/ms42k (made if missing), as the desktop menu does\n"
        "  ms42k --device ID     read the cable of that id (ms42k scan lists the ids); without it the\n"
        "                        first \"USB to Serial\" cable no other program holds\n"
        "  ms42k --help          this text\n"
        "  ms42k --version       the version\n",
        MS42K_VERSION);
    // The subcommands' usages follow the window options, in kSubcommands' order.
    PrintSubcommandUsages(kSubcommands);
    std::printf("\nexit status: 0 success, 1 failure, 2 usage error\n");
}

// The platform the window would be shown on: -platform NAME, else QT_QPA_PLATFORM.
QByteArray PlatformName(int argc, char** argv) {
    // The test i + 1 < argc keeps argv[i + 1] in range, so a trailing -platform without a name is
    // ignored and the environment variable decides; the first occurrence wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
    return qgetenv("QT_QPA_PLATFORM");
}

// Why the window cannot be shown, before Qt is asked: a desktop platform (the default one,
// xcb or wayland) without DISPLAY or WAYLAND_DISPLAY. Empty when there may be a display.
std::string NoDisplayReason(int argc, char** argv) {
    // QT_QPA_PLATFORM may name several platforms to try, separated by ';'.
    bool desktop = true;
    // Every name must be empty or start with xcb or wayland for the platform to count as a desktop
    // one. An unset variable splits into one empty name and counts as desktop, while
    // "offscreen;xcb" does not and skips the check.
    for (const QByteArray& platform : PlatformName(argc, argv).split(';'))
        desktop = desktop && (platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland"));
    if (!desktop || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

// While the application object is made, Qt's messages are held back: when no platform can
// be started, Qt ends the program (status 134) after several lines; instead the reason is said
// in one line and the program ends with status 1. Otherwise the held messages go out as usual.
class StartMessages {
public:
    // The handler that was installed before is kept, so that the destructor can put it back.
    StartMessages() { previous_ = qInstallMessageHandler(Handler); }
    ~StartMessages() {
        // The previous handler is restored before the held messages are replayed, so they pass
        // through it rather than back into the hold.
        qInstallMessageHandler(previous_);
        for (const Held& m : held_) {
            // The replayed context carries only the category; the file, line and function are
            // null.
            const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
            qt_message_output(m.type, context, m.text);
        }
        held_.clear();
    }

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // A fatal message while the application object is made means no platform could be started.
        // _Exit ends the program at once without running destructors or atexit handlers, so the
        // held messages are dropped. DISPLAY is named in preference to QT_QPA_PLATFORM, e.g.
        // "(DISPLAY=:0)".
        if (type == QtFatalMsg) {
            const QByteArray display = qgetenv("DISPLAY");
            const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
            std::fprintf(stderr, "ms42k: cannot open the window: no display could be opened (%s)\n",
                         !display.isEmpty()    ? ("DISPLAY=" + display).constData()
                         : !platform.isEmpty() ? ("platform " + platform).constData()
                                               : "the default platform");
            std::fflush(stderr);
            std::_Exit(kExitFailure);
        }
        // The category is copied into a QByteArray, with "default" used when it is null, so it
        // outlives the context.
        held_.push_back({type, QByteArray(context.category ? context.category : "default"), text});
    }
    // These are static because Handler is a plain function pointer with no instance to reach;
    // every StartMessages shares them.
    static inline QtMessageHandler previous_ = nullptr;
    static inline std::vector<Held> held_;
};

int RunWindow(int argc, char** argv, const AppOptions& options) {
    // This is checked before any Qt object exists, so a missing display gives this line and status
    // 1 without Qt's own output.
    if (const std::string why = NoDisplayReason(argc, argv); !why.empty()) {
        std::fprintf(stderr, "ms42k: cannot open the window: %s\n", why.c_str());
        return kExitFailure;
    }
    // The holder is an optional so that holding can end right after the application object is
    // made; messages from window creation and exec then go out directly.
    std::optional<StartMessages> holding(std::in_place);
    Ms42kApplication app(argc, argv);
    holding.reset();
    QApplication::setApplicationName(QStringLiteral("ms42k"));
    TFCOMM window(options);
    window.show();
    return app.exec();
}

}  // namespace

// Returns nullptr and leaves an existing application in place. argc and argv are static because
// QCoreApplication needs them to stay valid for its whole lifetime.
std::unique_ptr<QCoreApplication> GuiSubcommandApplication() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "ms42k";
    static char* argv[] = {name, nullptr};
    // A QT_QPA_PLATFORM that is set, even to an empty value, is left alone.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a desktop session (cron, sudo) there is no XDG_RUNTIME_DIR; Qt looks for a
    // display's socket there and warns, but nothing of a subcommand needs that folder.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: ")) &&
            (text.contains(QLatin1String("XDG_RUNTIME_DIR")) || text.contains(QLatin1String("runtime directory"))))
            return;
        // When no handler was installed before, the message is formatted and written to stderr
        // here.
        if (previous)
            previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    });
    return std::make_unique<QGuiApplication>(argc, argv);
}

int ParseWindowArgs(const CliArgs& args, AppOptions& options) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption simulate(QStringLiteral("simulate"));
    const QCommandLineOption com1(QStringLiteral("com1"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption userFolder(QStringLiteral("user-folder"));
    const QCommandLineOption device(QStringLiteral("device"), QString(), QStringLiteral("ID"));
    parser.addOptions({help, version, simulate, com1, userFolder, device});
    // With ParseAsLongOptions, -simulate, -help and the other single-dash words act like their
    // double-dash forms.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const bool parsed = parser.parse(ParserInput("ms42k", args));
    // This is set even when help or version returns early, so that RunMain can enter the user
    // folder first.
    options.userFolder = parsed && parser.isSet(userFolder);
    if (parsed && parser.isSet(help)) {
        PrintHelp();
        return kExitOk;
    }
    if (parsed && parser.isSet(version)) {
        std::printf("ms42k %s\n", MS42K_VERSION);
        return kExitOk;
    }
    std::string why;
    // Only the first reason is reported, tried in this order: a parse error, a stray positional
    // argument, then an empty --com1.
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
    // The path is converted in the local 8-bit encoding, as the device path is opened through the
    // filesystem.
    if (parser.isSet(com1)) options.com1Path = parser.value(com1).toLocal8Bit().toStdString();
    if (parser.isSet(simulate)) ApplyWindowOption("--simulate", options);
    if (parser.isSet(device)) options.cableId = parser.value(device).toStdString();
    // -1 tells RunMain to go on and open the window with options.
    return -1;
}

int RunMain(int argc, char** argv) {
    AppOptions options;
    CliArgs rest;
    for (int i = 1; i < argc; ++i) rest.emplace_back(argv[i]);

    // An empty first argument, or one starting with '-', is treated as window options rather than
    // as a subcommand name.
    if (!rest.empty() && !rest[0].empty() && rest[0][0] != '-') {
        if (const Subcommand* s = FindSubcommand(kSubcommands, rest[0]))
            return RunSubcommand(*s, CliArgs(rest.begin() + 1, rest.end()));
        std::fprintf(stderr, "ms42k: unknown subcommand '%s' (see ms42k --help)\n", rest[0].c_str());
        return kExitUsage;
    }
    const int status = ParseWindowArgs(rest, options);
    // Only a usage error returns before the user folder is entered; help and version return after
    // it.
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
    // With argc reduced to 1, Qt and NoDisplayReason see only the program name, because the window
    // options are already in options.
    return RunWindow(argc > 0 ? 1 : 0, argv, options);
}
