// ms42k report IN.db --pdf OUT.pdf: the record table's printed report written to a PDF file
// (--pdf -: to standard output), without a window.
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "gui/program.h"
#include "gui/report.h"
#include "records/recordtable.h"

namespace {
const std::string kSynopsis = "report IN.db --pdf OUT.pdf   (--pdf -: standard output)";

void Say(const std::string& text) { std::fprintf(stderr, "ms42k report: %s\n", text.c_str()); }
}  // namespace

int CmdReport(const CliArgs& args) {
    QCommandLineParser parser;
    const QCommandLineOption pdf(QStringLiteral("pdf"), QStringLiteral("the PDF file to write"),
                                 QStringLiteral("OUT.pdf"));
    parser.addPositionalArgument(QStringLiteral("IN.db"), QStringLiteral("the record table"));
    if (const int status = ParseSubcommandArgs(parser, {pdf}, kSynopsis, args); status >= 0) return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1) return SubcommandUsageError(kSynopsis, "one table file IN.db is needed");
    if (!parser.isSet(pdf) || parser.value(pdf).isEmpty())
        return SubcommandUsageError(kSynopsis, "--pdf OUT.pdf is needed once");
    const std::string in = files[0].toLocal8Bit().toStdString();
    const std::string out = parser.value(pdf).toLocal8Bit().toStdString();

    // Fonts and PDF painting need a GUI application object; no window is shown, so no
    // display is needed either.
    const auto app = GuiSubcommandApplication();

    // The table is opened as the window opens it (an exclusive lock while it is read).
    RecordTable table;
    try {
        table.Open(in);
    } catch (const std::exception& e) {
        Say(e.what());
        return 1;
    }
    const ReportRows rows = SnapshotRows(TableRowSource<RecordTable>(table));
    table.Close();

    // For standard output the file is made in a private folder first and then copied out.
    const bool toStdout = out == "-";
    QTemporaryDir scratch;
    const QString file =
        toStdout ? QDir(scratch.path()).filePath(QStringLiteral("report.pdf")) : QString::fromLocal8Bit(out.c_str());
    int pages = 0;
    try {
        if (toStdout && !scratch.isValid()) throw std::runtime_error("no temporary folder for the report");
        pages = WriteReportPdf(file, rows);
    } catch (const std::exception& e) {
        Say(e.what());
        return 1;
    }
    if (pages == 0) {
        Say(in + ": the record table is empty; nothing to print, no file written");
        return 0;
    }
    if (toStdout) {
        QFile pdf(file);
        if (!pdf.open(QIODevice::ReadOnly)) {
            Say("cannot read the report back from " + file.toStdString() + ": " + pdf.errorString().toStdString());
            return 1;
        }
        const QByteArray bytes = pdf.readAll();
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
            std::fflush(stdout) != 0) {
            Say("cannot write the report to standard output");
            return 1;
        }
    }
    Say((toStdout ? std::string("standard output") : out) + ": " + std::to_string(rows.size()) + " rows, " +
        std::to_string(pages) + " pages");
    return 0;
}
