// ms42k stats FILE [--format text|csv|json] [--min X] [--max Y]: the statistics of every unit
// group of a table, a kept journal or a logger CSV, without a window.
#include <QCommandLineParser>
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"
#include "chart/stats.h"
#include "chart/trendsource.h"

namespace {
// Shown with every usage error of this command.
const std::string kSynopsis = "stats FILE [--format text|csv|json] [--min X] [--max Y]";

// Surrounding blanks are trimmed and only finite numbers pass, so a text read as infinity or NaN
// is refused. v is written even when the text is refused.
bool ParseLimit(const QString& text, double& v) {
    bool ok = false;
    v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v);
}
}  // namespace

// Returns kExitOk on success, a usage status for bad arguments, and kExitFailure when the file
// cannot be opened or the output cannot be written.
int CmdStats(const CliArgs& args) {
    QCommandLineParser parser;
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("text (the default), csv or json"),
                                    QStringLiteral("text|csv|json"));
    const QCommandLineOption min(QStringLiteral("min"), QStringLiteral("lower limit, in SI units (e.g. 0.0049 for 4.9 mV)"),
                                 QStringLiteral("X"));
    const QCommandLineOption max(QStringLiteral("max"), QStringLiteral("upper limit, in SI units"), QStringLiteral("Y"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("a table, a kept journal or a logger CSV; - reads standard input"));
    // A non-negative status ends the command at once; a negative one lets it go on.
    if (const int status = ParseSubcommandArgs(parser, {format, min, max}, kSynopsis, args); status >= 0) return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) return SubcommandUsageError(kSynopsis, "one FILE is needed");
    const QString fmt = parser.isSet(format) ? parser.value(format) : QStringLiteral("text");
    if (fmt != QLatin1String("text") && fmt != QLatin1String("csv") && fmt != QLatin1String("json"))
        return SubcommandUsageError(kSynopsis, "--format takes text, csv or json, not '" + fmt.toStdString() + "'");
    StatsLimits limits;
    if (parser.isSet(min)) {
        limits.hasLower = ParseLimit(parser.value(min), limits.lower);
        if (!limits.hasLower) return SubcommandUsageError(kSynopsis, "--min '" + parser.value(min).toStdString() + "' is not a number");
    }
    if (parser.isSet(max)) {
        limits.hasUpper = ParseLimit(parser.value(max), limits.upper);
        if (!limits.hasUpper) return SubcommandUsageError(kSynopsis, "--max '" + parser.value(max).toStdString() + "' is not a number");
    }
    // Equal limits are allowed; only a lower limit above the upper one is refused.
    if (limits.hasLower && limits.hasUpper && limits.lower > limits.upper)
        return SubcommandUsageError(kSynopsis, "--min is above --max");

    const auto app = SubcommandApplication();
    std::unique_ptr<TrendFile> file;
    try {
        // OpenTrendFile reports failure by throwing; its message is printed with the command's
        // prefix.
        file = OpenTrendFile(files[0].toLocal8Bit().toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ms42k stats: %s\n", e.what());
        return kExitFailure;
    }
    // The dates note is only a warning, and the statistics are still computed and written.
    if (!file->datesNote.empty()) std::fprintf(stderr, "ms42k stats: %s\n", file->datesNote.c_str());
    const GroupedStats s = StatsOfRows(*file->rows, limits);
    // fmt was already checked to be text, csv or json, so the last branch is text.
    const std::string out = fmt == QLatin1String("json") ? StatsJson(s) : fmt == QLatin1String("csv") ? StatsCsv(s) : StatsText(s);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // fflush and ferror catch a failed write, e.g. to a closed pipe or a full disk, and turn it
    // into kExitFailure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "ms42k stats: cannot write the output\n");
        return kExitFailure;
    }
    return kExitOk;
}
