// ms42k chart FILE --out OUT.png|OUT.svg|OUT.pdf [--width W] [--height H] [--from TIME] [--to TIME]:
// the trend of a table, a kept journal or a logger CSV drawn by the trend window's own
// painter, without a display.
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QString>
#include <cstdio>

#include "gui/program.h"
#include "gui/trendpainter.h"
#include "chart/trendsource.h"
#include "chart/trendsummary.h"

namespace {
// Shared by every usage error the command reports.
const std::string kSynopsis =
    "chart FILE --out OUT.png|OUT.svg|OUT.pdf [--width W] [--height H] [--from TIME] [--to TIME]";
}  // namespace

int CmdChart(const CliArgs& args) {
    QCommandLineParser parser;
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("the picture to write (.png, .svg or .pdf)"),
                                 QStringLiteral("OUT"));
    const QCommandLineOption width(QStringLiteral("width"), QStringLiteral("width in pixels (default 1200)"), QStringLiteral("W"));
    const QCommandLineOption height(QStringLiteral("height"), QStringLiteral("height in pixels (default 600)"), QStringLiteral("H"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("start of the span: YYYY-MM-DD[ T]HH:MM[:SS], or HH:MM[:SS] on the first reading's day"),
                                  QStringLiteral("TIME"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("end of the span (as --from)"), QStringLiteral("TIME"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("a table, a kept journal or a logger CSV; - reads standard input"));
    // A non-negative status ends the command at once with that status; a negative one lets it go
    // on.
    if (const int status = ParseSubcommandArgs(parser, {out, width, height, from, to}, kSynopsis, args); status >= 0)
        return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) return SubcommandUsageError(kSynopsis, "one FILE is needed");
    if (!parser.isSet(out) || parser.value(out).isEmpty())
        return SubcommandUsageError(kSynopsis, "--out OUT is needed once");
    const QString outName = parser.value(out);
    const QString lower = outName.toLower();
    // Checked on a lower-case copy, so "TREND.PNG" passes.
    if (!lower.endsWith(QLatin1String(".png")) && !lower.endsWith(QLatin1String(".svg")) && !lower.endsWith(QLatin1String(".pdf")))
        return SubcommandUsageError(kSynopsis, "--out must name a .png, .svg or .pdf file");
    // Unset gives the default. A set value must parse as an integer in 100..20000: "abc" or "50"
    // fails, and v is then not used.
    auto size = [&](const QCommandLineOption& o, int def, int& v) {
        if (!parser.isSet(o)) {
            v = def;
            return true;
        }
        bool ok = false;
        v = parser.value(o).toInt(&ok);
        return ok && v >= 100 && v <= 20000;
    };
    int w = 0, h = 0;
    if (!size(width, 1200, w)) return SubcommandUsageError(kSynopsis, "--width takes a number of pixels from 100 to 20000");
    if (!size(height, 600, h)) return SubcommandUsageError(kSynopsis, "--height takes a number of pixels from 100 to 20000");

    // Held until the command returns, so the painting below has an application object.
    const auto app = GuiSubcommandApplication();
    std::unique_ptr<TrendFile> file;
    try {
        // Open failures go to standard error with the failure status, and no picture is written.
        file = OpenTrendFile(files[0].toLocal8Bit().toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ms42k chart: %s\n", e.what());
        return kExitFailure;
    }
    TrendSummary summary(file->rows.get());
    summary.Update();
    // The span starts as the whole run, and each option given replaces only its own end.
    TrendView view = WholeRunView(summary);
    for (const auto* o : {&from, &to}) {
        if (!parser.isSet(*o)) continue;
        LocalMs t = 0;
        // A value with only a time of day is placed on the day of summary.FirstTime(), so the
        // summary must be updated first.
        if (!ParseLocalMs(parser.value(*o).toStdString(), t, summary.FirstTime()))
            return SubcommandUsageError(kSynopsis, "--" + o->names()[0].toStdString() + " '" +
                                                       parser.value(*o).toStdString() + "' is not a date and time");
        (o == &from ? view.from : view.to) = t;
    }
    // Checked after both options, so a --from alone past the run's end fails too; equal times are
    // rejected as well.
    if (view.to <= view.from) return SubcommandUsageError(kSynopsis, "--to must come after --from");
    view.title = QString::fromStdString(file->name + "  (" + std::to_string(summary.Rows()) + " readings)");
    // The dates note goes both into the picture's title and to standard error.
    if (!file->datesNote.empty()) {
        view.title += QStringLiteral("  ") + QString::fromStdString(file->datesNote);
        std::fprintf(stderr, "ms42k chart: %s\n", file->datesNote.c_str());
    }
    try {
        WriteTrendFile(outName.toLocal8Bit().toStdString(), w, h, summary, *file->rows, view);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ms42k chart: %s\n", e.what());
        return kExitFailure;
    }
    std::printf("%s: %zu readings, %d x %d\n", outName.toLocal8Bit().constData(), summary.Rows(), w, h);
    return kExitOk;
}
