// ms42k convert IN OUT: opens IN as the window's Open does and saves it to OUT as Save does
// (".db" gives a Paradox copy, ".csv" the logger's CSV, any other name tab-separated text;
// --format chooses whatever the name). "-" as IN reads standard input, as OUT writes to
// standard output.
#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/cli.h"
#include "records/csvwriter.h"
#include "records/datafiles.h"
#include "records/journal.h"
#include "records/recordtable.h"

namespace {
const std::string kSynopsis =
    "convert IN OUT [--format text|csv|db]   (OUT ending in .db: a Paradox copy, in .csv: CSV, else "
    "tab-separated text; - is standard input or output)";

void Say(const std::string& text) { std::fprintf(stderr, "ms42k convert: %s\n", text.c_str()); }

// Standard input copied into a file of a private folder, so that it opens as any table file.
std::string StdinToFile(const QTemporaryDir& dir) {
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("stdin")).toStdString();
    std::ofstream out(path, std::ios::binary);
    out << std::cin.rdbuf();
    out.flush();
    if (std::cin.bad() || !out) throw std::runtime_error("cannot read standard input into " + path);
    return path;
}

// The full date-time of every row when IN is a recovery journal (its head keeps the date of
// the first row; a table file keeps only the time of day); empty otherwise.
std::vector<double> JournalDateTimes(const std::string& path) {
    std::vector<double> times;
    std::ifstream in(path, std::ios::binary);
    uint8_t head[16] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || !RecordJournal::LooksLikeJournal(head, sizeof head))
        return times;
    const RecordJournal::Summary sum =
        RecordJournal::Read(path, [&](const RecordRow& row) { times.push_back(row.Time); });
    DaySequence days = JournalDaySequence(sum.firstDateTime);
    for (double& t : times) t = days.DateTimeOf(t);
    return times;
}

// Writes all bytes to standard output; false (errno set) when they could not all be written.
bool WriteStdout(const char* p, size_t n) { return std::fwrite(p, 1, n, stdout) == n; }
}  // namespace

int CmdConvert(const CliArgs& args) {
    QCommandLineParser parser;
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("text, csv or db (default: from OUT's name; text for -)"),
                                    QStringLiteral("FORMAT"));
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("the old table file (- standard input)"));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("the file to write (- standard output)"));
    if (const int status = ParseSubcommandArgs(parser, {format}, kSynopsis, args); status >= 0) return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() != 2) return SubcommandUsageError(kSynopsis, "IN and OUT are needed");
    std::string in = files[0].toLocal8Bit().toStdString();
    const std::string out = files[1].toLocal8Bit().toStdString();
    const bool toStdout = out == "-";
    SaveForm form = toStdout ? SaveForm::Text : SaveFormFor(out);
    if (parser.isSet(format)) {
        const QString f = parser.value(format);
        if (f == QLatin1String("text"))
            form = SaveForm::Text;
        else if (f == QLatin1String("csv"))
            form = SaveForm::Csv;
        else if (f == QLatin1String("db"))
            form = SaveForm::Paradox;
        else
            return SubcommandUsageError(kSynopsis, "--format is text, csv or db, not '" + f.toStdString() + "'");
    }

    QTemporaryDir stdinDir;
    const bool fromStdin = in == "-";
    RecordTable table;
    std::vector<double> dates;
    try {
        if (fromStdin) {
            if (!stdinDir.isValid()) throw std::runtime_error("no temporary folder for standard input");
            in = StdinToFile(stdinDir);
        }
        table.Open(in);
        if (form == SaveForm::Csv) dates = JournalDateTimes(in);
    } catch (const std::exception& e) {
        Say(e.what());
        return kExitFailure;
    }
    table.Close();
    RowDateTimes rowDates;
    if (dates.size() == table.RowCount()) rowDates = [&dates](size_t r) -> std::optional<double> { return dates[r]; };

    if (toStdout) {
        bool ok = true;
        const auto sink = [&ok](const char* p, size_t n) { ok = ok && WriteStdout(p, n); };
        std::vector<std::string> notes;
        try {
            switch (form) {
                case SaveForm::Text: WriteTextForm(table, sink); break;
                case SaveForm::Csv: WriteCsvForm(table, rowDates, sink); break;
                case SaveForm::Paradox: {
                    const std::string name =
                        fromStdin ? "Ms35fdb.DB"
                                  : QDir(QString::fromLocal8Bit(in.c_str())).dirName().toLocal8Bit().toStdString();
                    const std::vector<uint8_t> bytes = ParadoxCopy(table, name, &notes);
                    sink(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    break;
                }
            }
        } catch (const std::exception& e) {
            Say(e.what());
            return kExitFailure;
        }
        ok = std::fflush(stdout) == 0 && ok;
        if (!ok) {
            Say(std::string("cannot write to standard output: ") + std::strerror(errno));
            return kExitFailure;
        }
        for (const auto& note : notes) Say("warning: " + note);
        Say(std::to_string(table.RowCount()) + " rows written to standard output");
        return kExitOk;
    }

    try {
        const SaveOutcome result = SaveTableAs(table, out, form, rowDates);
        for (const auto& note : result.notes) Say("warning: " + note);
    } catch (const std::exception& e) {
        if (form != SaveForm::Paradox) Say(TextSaveFailedMessage(out));
        Say(e.what());
        return kExitFailure;
    }
    if (form != SaveForm::Paradox) Say(TextSavedMessage(out));
    return kExitOk;
}
