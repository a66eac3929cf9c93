#pragma once
// The command line's parts without a window: the subcommands that need only Qt Core
// (decode, convert, log, scan, stats), their parsing, usage errors and application object,
// and the dispatch by name. The program's entry (gui/program.h) joins these with the
// window's subcommands and the window itself.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <QCommandLineParser>
#include <QList>
#include <QStringList>

class QCoreApplication;

using CliArgs = std::vector<std::string>;

// Exit statuses of the program and of every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Subcommands: arguments after the subcommand name; result is the exit status.
int CmdDecode(const CliArgs& args);
int CmdConvert(const CliArgs& args);
int CmdLog(const CliArgs& args);
int CmdScan(const CliArgs& args);
int CmdStats(const CliArgs& args);

// A subcommand: its name, its usage lines for the program's help, and its entry.
struct Subcommand {
    const char* name;
    const char* usage;
    int (*run)(const CliArgs&);
};
extern const Subcommand kConvertCommand;
extern const Subcommand kDecodeCommand;
extern const Subcommand kLogCommand;
extern const Subcommand kScanCommand;
extern const Subcommand kStatsCommand;

// The subcommand of that name, or nullptr.
const Subcommand* FindSubcommand(std::span<const Subcommand> subcommands, const std::string& name);
// Runs it; an exception out of it is said as "ms42k NAME: WHY" and gives status 1.
int RunSubcommand(const Subcommand& subcommand, const CliArgs& args);
// The subcommands' part of the program's help text.
void PrintSubcommandUsages(std::span<const Subcommand> subcommands);
// The argument list as QCommandLineParser takes it (program name first).
QStringList ParserInput(const std::string& program, const CliArgs& args);

// Parses a subcommand's arguments (synopsis: its name and arguments) with its parser: the options (added here, with --help/-h)
// and the positional arguments the caller declared. --opt=value and --opt value are both taken;
// an option that takes a value given more than once is a usage error naming it.
// Returns the exit status when the subcommand ends here: 0 after --help (synopsis and the
// options' help printed to standard output), 2 for a usage error (the reason and a pointer
// to --help printed to standard error); -1 when the caller goes on.
int ParseSubcommandArgs(QCommandLineParser& parser, QList<QCommandLineOption> options, const std::string& synopsis,
                        const CliArgs& args);

// A usage error of a subcommand (synopsis: its name and arguments): prints "ms42k NAME: WHY",
// the usage line and the --help pointer to standard error, and returns 2.
// The application object a subcommand needs when it runs outside a test's own: a core one
// (event loop, timers). Empty when one exists already. (Subcommands that paint take a GUI one
// from gui/program.h.)
std::unique_ptr<QCoreApplication> SubcommandApplication();

int SubcommandUsageError(const std::string& synopsis, const std::string& why);
