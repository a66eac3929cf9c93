#pragma once
// The program's entry: no arguments open the window; a subcommand's name runs it, whether it
// needs only Qt Core (cli/cli.h) or paints (report, chart: here).
#include <memory>
#include <string>

#include "cli/cli.h"

class QCoreApplication;
struct AppOptions;

// The subcommands that paint: the printed report as a PDF, the trend as a picture.
int CmdReport(const CliArgs& args);
int CmdChart(const CliArgs& args);

// The application object of a subcommand that paints (fonts, images), on the offscreen
// platform unless one is named; empty when one exists already.
std::unique_ptr<QCoreApplication> GuiSubcommandApplication();

// Window options provided by the areas (e.g. --simulate); true when the option was taken.
bool ApplyWindowOption(const std::string& option, AppOptions& options);

// The options of `ms42k` without a subcommand. Returns the exit status when the program ends
// here (after --help or --version, or a usage error, with its text printed), or -1 when the
// window is to be opened with `options`.
int ParseWindowArgs(const CliArgs& args, AppOptions& options);

int RunMain(int argc, char** argv);
