/*
 * Rows come in through LogSink::RowRecorded and go one of two ways. For db the whole table is
 * rewritten by SaveDb, from Tick once 10 s have passed with new rows, and again at Finish.
 * Otherwise each row becomes a line for a RotatingLogWriter, which holds one LogLineWriter per
 * file and swaps in a new one on a new local day or at the size limit. LogLineWriter queues lines
 * in a deque, writes them with plain write calls that resume after short writes, and makes the
 * file anew when its link count drops to zero. At Finish, lines still queued go to a fallback file
 * found by WriteFallback and MakeFirstFreeFile, or else to standard error.
 */
#include "cli/logsink.h"

#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/influxline.h"
#include "records/csvwriter.h"
#include "records/datafiles.h"
#include "records/recordtable.h"

namespace {
// Besides being the text form's first line, LogLineWriter::Finish compares header_ with it to pick
// the fallback name when writing to standard output.
constexpr const char* kTextHeader = "No\tTime\tDC/AC\tValue\tUnit\tAUTO\r\n";
// The db form is rewritten this often while rows come in.
constexpr qint64 kDbRewriteMs = 10000;
// In text and csv the table only passes rows on; it is emptied now and then to keep the
// memory of a long run small.
constexpr size_t kRowsKeptInTable = 4096;

// An empty path means standard output, as it does for LogLineWriter.
std::string Shown(const std::string& path) { return path.empty() ? "standard output" : path; }

// 0 gives "0 rows", 1 gives "1 row", 2 gives "2 rows".
std::string Rows(size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// Only spaces are stripped, not tabs; an empty or all-space string gives empty. Example: "  AC "
// has from 2 and last 3, so substr(2, 2) is "AC".
std::string Trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(' ');
    return from == std::string::npos ? std::string() : s.substr(from, s.find_last_not_of(' ') - from + 1);
}

// The reading of a row among the run's statistics, as `ms42k stats` takes a row of a table: by
// its base unit and coupling; a value without a number (the overload) is counted as one.
void AddToStatistics(GroupedStats& stats, const SiReading& si, const std::string& acDcText, LocalMs t) {
    // A reading without a unit is left out of the statistics altogether.
    if (si.unit.empty()) return;
    char* end = nullptr;
    const double v = si.value.empty() ? 0.0 : std::strtod(si.value.c_str(), &end);
    // The value counts only when strtod used up the whole text and the result is finite, so "OL"
    // or "1.5x" is counted without a number; for an empty value end stays null, so hasValue is
    // false.
    const bool hasValue = !si.value.empty() && end && *end == '\0' && std::isfinite(v);
    stats.Add(si.unit, Trimmed(acDcText), t, hasValue ? &v : nullptr);
}

// Only '/' separates; "a/b/c.csv" gives "c.csv", and a path ending in '/' gives an empty name.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// The cells are joined by tabs in column order, with the same CR LF ending as kTextHeader.
std::string TextRowLine(const RecordTable& table, size_t row) {
    std::string line;
    for (int c = 0; c < kRecordColumns; ++c) {
        if (c) line += '\t';
        line += table.CellText(row, c);
    }
    line += "\r\n";
    return line;
}

// WriteFallback tries these in this order; when out is empty (standard output) its own folder is
// not on the list.
std::vector<std::string> FallbackFolders(const std::string& out) {
    std::vector<std::string> folders;
    if (!out.empty()) folders.push_back(QFileInfo(QString::fromLocal8Bit(out.c_str())).absolutePath().toStdString());
    folders.push_back(QDir::tempPath().toStdString());
    folders.push_back(QDir::homePath().toStdString());
    folders.push_back(QDir::currentPath().toStdString());
    return folders;
}

// The names tried are nameOf(1) to nameOf(limit - 1); lstat does not follow links, so even a
// dangling link makes a name count as taken.
std::string MakeFirstFreeFile(const std::function<std::string(int)>& nameOf, int limit,
                              const std::function<bool(const std::string&, std::string&)>& make, std::string& why) {
    why.clear();
    for (int n = 1; n < limit; ++n) {
        const std::string path = nameOf(n);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue;
        if (make(path, why)) return path;
        // A make that failed because the name appeared after the first lstat is a lost race, not
        // an error: its reason is dropped and the next number is tried.
        if (::lstat(path.c_str(), &st) == 0) {  // the name was taken meanwhile
            why.clear();
            continue;
        }
        // Any other failure of make ends the search, with make's reason left in why.
        return {};
    }
    return {};
}

std::string WriteFallback(const std::string& out, const std::string& bytes, const std::vector<std::string>& folders,
                          std::string& why) {
    const std::string name = BaseName(out);
    const std::string ext = FileExtension(name);
    // The stem is the name without what FileExtension returns, so the stamp goes before the
    // extension: "log.csv" gives log.unwritten-<stamp>.csv, then log.unwritten-<stamp>-2.csv, and
    // so on.
    const std::string stem = name.substr(0, name.size() - ext.size());
    // One local stamp, to the second, serves every folder and every number.
    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    why.clear();
    for (const std::string& folder : folders) {
        // A new file of a free name, never an existing one nor a link planted at the name.
        std::string failure;
        const std::string path = MakeFirstFreeFile(
            [&](int n) {
                return folder + "/" + stem + ".unwritten-" + stamp + (n > 1 ? "-" + std::to_string(n) : std::string()) +
                       ext;
            },
            100,
            [&](const std::string& p, std::string& whyNot) {
                try {
                    WriteNewFile(p, bytes.data(), bytes.size());
                    return true;
                } catch (const std::exception& e) {
                    whyNot = e.what();
                    return false;
                }
            },
            failure);
        if (!path.empty()) return path;
        // A folder whose 99 names were all taken adds no reason; the reasons of the other folders
        // are joined with "; ".
        if (failure.empty()) continue;
        if (!why.empty()) why += "; ";
        why += failure;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

LogLineWriter::LogLineWriter(std::string path, std::string header, LogSay say, bool mustBeNew)
    : path_(std::move(path)), header_(std::move(header)), say_(std::move(say)), mustBeNew_(mustBeNew) {}

LogLineWriter::~LogLineWriter() {
    // Standard output (fd 1) is never closed, and neither is -1, which a file that could not be
    // made anew leaves behind.
    if (fd_ > STDERR_FILENO) ::close(fd_);
}

bool LogLineWriter::Open(std::string& why) {
    if (path_.empty()) {
        fd_ = STDOUT_FILENO;
    } else {
        // With mustBeNew an existing file or a link at the path makes open fail; without it an
        // existing file is emptied.
        const int flags = mustBeNew_ ? O_EXCL | O_NOFOLLOW : O_TRUNC;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
        if (fd_ < 0) {
            why = "cannot write " + path_ + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    // Only a regular file gets the committed_ offset, the check for removal and the cut of a
    // part-written line; a pipe or terminal does not.
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    committed_ = regular_ ? ::lseek(fd_, 0, SEEK_CUR) : 0;
    // The header is queued as a header line, so it is not counted as a row. Open succeeds even
    // when this write fails: the header then stays pending and is retried like a row.
    pending_.push_back({header_, 0, true});
    WritePending();
    return true;
}

size_t LogLineWriter::PendingRows() const {
    size_t n = 0;
    // Header lines are not rows and are not counted.
    for (const Line& l : pending_) n += l.header ? 0 : 1;
    return n;
}

void LogLineWriter::AddRow(std::string line) {
    pending_.push_back({std::move(line), 0, false});
    WritePending();
}

void LogLineWriter::Retry() {
    // Once the reader of standard output is gone, nothing is written again; Finish counts what is
    // left as lost.
    if (!pending_.empty() && !readerGone_) WritePending();
}

void LogLineWriter::Fail(const std::string& why) {
    // A reason is said only when it differs from the last one, so a retry that fails each second
    // for the same reason stays quiet.
    if (why != failure_) say_("cannot write to " + Shown(path_) + ": " + why + "; the rows are kept and retried");
    failure_ = why;
}

// After the file was removed (or its folder): a new file in its place, when there can be one.
// Empty when it is open, else the reason.
std::string LogLineWriter::Reopen() {
    // O_APPEND without O_EXCL: a file made at the name meanwhile is added to, not replaced; links
    // are refused only for a must-be-new file.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (mustBeNew_ ? O_NOFOLLOW : 0), 0666);
    if (fd < 0) return std::strerror(errno);
    fd_ = fd;
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    committed_ = regular_ ? off_t(st.st_size) : 0;
    // A header is put first only into an empty file, so adding to an existing file does not write
    // a second header.
    if (regular_ && st.st_size == 0) pending_.push_front({header_, 0, true});
    return {};
}

void LogLineWriter::WritePending() {
    // -1 means the file was removed and could not be made again; each call tries again.
    if (fd_ < 0) {
        const std::string why = Reopen();
        if (!why.empty()) {
            Fail("the file was removed and cannot be made again: " + why);
            return;
        }
    }
    // The count before the loop gives the number of kept rows written now, for the message of
    // recovery.
    const uint64_t before = rowsWritten_;
    while (!pending_.empty()) {
        Line& l = pending_.front();
        const ssize_t n = ::write(fd_, l.text.data() + l.written, l.text.size() - l.written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            // EPIPE on standard output means its reader closed it; the rows stay pending but are
            // never retried.
            if (err == EPIPE && path_.empty()) {
                readerGone_ = true;
                return;
            }
            Fail(std::strerror(err));
            return;
        }
        l.written += size_t(n);
        // A short write loops and writes the rest of the same line from l.written.
        if (l.written < l.text.size()) continue;
        if (regular_) {
            // A file removed while it is written takes the rows with it: the line is not
            // counted as written, and the file is made anew in its place when it can be.
            struct stat st {};
            if (!path_.empty() && ::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
                // The line is written again in full into the new file, since the removed file took
                // it along.
                l.written = 0;
                ::close(fd_);
                fd_ = -1;
                const std::string why = Reopen();
                if (!why.empty()) {
                    Fail("the file was removed and cannot be made again: " + why);
                    return;
                }
                say_(path_ + " was removed; writing to a new file of that name");
                continue;
            }
            // committed_ grows only by whole lines, so it always marks where the last complete row
            // ends.
            committed_ += off_t(l.text.size());
        }
        if (!l.header) ++rowsWritten_;
        pending_.pop_front();
    }
    if (!failure_.empty()) {
        // Example: five rows kept during a disk-full spell and written now give "5 rows kept
        // meanwhile are written".
        say_("writing to " + Shown(path_) + " again; " + Rows(size_t(rowsWritten_ - before)) +
             " kept meanwhile are written");
        failure_.clear();
    }
}

size_t LogLineWriter::Finish() {
    Retry();
    if (readerGone_) {
        const size_t lost = PendingRows();
        if (lost) say_(Rows(lost) + " recorded after that could not be written");
        pending_.clear();
        // Rows lost to a closed reader are said but not counted as fallback rows, so they do not
        // make the run's status 1.
        return 0;
    }
    const size_t left = PendingRows();
    if (left == 0) return 0;
    // A line written in part is cut off, so that the file ends with whole rows (not on
    // standard output: what it is and where it stands is the caller's).
    if (!path_.empty() && fd_ >= 0 && regular_ && !pending_.empty() && pending_.front().written > 0) {
        // If the cut fails, the part-written line stays in the file; the fallback still holds it
        // in full.
        if (::ftruncate(fd_, committed_) == 0) pending_.front().written = 0;
    }
    // The fallback gets the header and every pending row in full, including one that was cut off
    // the file.
    std::string bytes = header_;
    for (const Line& l : pending_)
        if (!l.header) bytes += l.text;
    std::string why;
    const std::string fallback =
        WriteFallback(path_.empty() ? std::string(header_ == kTextHeader ? "ms42k-log.txt"
                                                  : header_.empty()      ? "ms42k-log.lp"
                                                                         : "ms42k-log.csv")
                                    : path_,
                      bytes, FallbackFolders(path_), why);
    if (!fallback.empty()) {
        say_(Rows(left) + " could not be written to " + Shown(path_) + "; they are in " + fallback);
    } else {
        say_(Rows(left) + " could not be written to " + Shown(path_) + " nor to a fallback file (" + why +
             "); they follow here");
        // The last resort: the rows themselves go to standard error, after the message.
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    }
    pending_.clear();
    return left;
}

// ---------------------------------------------------------------------------------------------

std::string RotatedPath(const std::string& out, const QDate& day, int n) {
    const std::string ext = FileExtension(out);
    // Example: "log.csv" with n 1 gives "log-<yyyy-MM-dd>.csv"; n 2 gives
    // "log-<yyyy-MM-dd>.2.csv".
    std::string path = out.substr(0, out.size() - ext.size()) + "-" + day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    if (n > 1) path += "." + std::to_string(n);
    return path + ext;
}

RotatingLogWriter::RotatingLogWriter(std::string out, std::string header, LogRotation rotation, LogSay say)
    : out_(std::move(out)), header_(std::move(header)), rotation_(rotation), say_(std::move(say)) {}

bool RotatingLogWriter::OpenFor(const QDateTime& at, std::string& why) {
    std::string path = out_;
    std::unique_ptr<LogLineWriter> lines;
    if (rotation_.On()) {
        // day_ is set before the naming, so RotatedPath and later AddRow calls use the local date
        // of `at`.
        day_ = at.toLocalTime().date();
        // The first free name of the day, made new: a file of an earlier run, or anything
        // else at a name (a link), is never written over.
        path = MakeFirstFreeFile([&](int n) { return RotatedPath(out_, day_, n); }, 100000,
                                 [&](const std::string& p, std::string& whyNot) {
                                     lines = std::make_unique<LogLineWriter>(p, header_, say_, true);
                                     return lines->Open(whyNot);
                                 },
                                 why);
        if (path.empty()) {
            if (why.empty()) why = "no free name for a new file beside " + out_;
            return false;
        }
    } else {
        // Without rotation out_ is truncated or created, or standard output is used when it is
        // empty.
        lines = std::make_unique<LogLineWriter>(path, header_, say_);
        if (!lines->Open(why)) return false;
    }
    // The old file is finished only after the new one opened, so a failed opening leaves the old
    // writer in place.
    if (lines_) {
        fallbackRows_ += lines_->Finish();
        rowsBefore_ += lines_->RowsWritten();
    }
    lines_ = std::move(lines);
    files_.push_back(path);
    // The header counts toward maxBytes.
    bytes_ = header_.size();
    rowsInFile_ = 0;
    return true;
}

bool RotatingLogWriter::Open(const QDateTime& now, std::string& why) { return OpenFor(now, why); }

void RotatingLogWriter::AddRow(std::string line, const QDateTime& at) {
    // rowsInFile_ > 0 lets every file take at least one row, so a line longer than maxBytes cannot
    // open file after empty file. Example: maxBytes 1000, bytes_ 980, a line of 30 makes 1010, so
    // a new file starts at the header's size plus 30.
    if (rotation_.On() && rowsInFile_ > 0) {
        const bool newDay = rotation_.daily && at.toLocalTime().date() != day_;
        const bool full = rotation_.maxBytes && bytes_ + line.size() > rotation_.maxBytes;
        if (newDay || full) {
            std::string why;
            // A file that cannot be made: the rows stay in the current one.
            if (!OpenFor(at, why)) say_(why + "; the rows go on into " + files_.back());
        }
    }
    bytes_ += line.size();
    ++rowsInFile_;
    lines_->AddRow(std::move(line));
}

void RotatingLogWriter::Retry() { lines_->Retry(); }

// Rows of earlier files that went to their fallbacks are added to those of the current file.
size_t RotatingLogWriter::Finish() { return fallbackRows_ + lines_->Finish(); }

// ---------------------------------------------------------------------------------------------

LogSink::LogSink(const LogOptions& options, RecordTable& table, LogSay say)
    : opt_(options), table_(table), say_(std::move(say)) {}

LogSink::~LogSink() = default;

bool LogSink::Open(std::string& why) {
    // Db opens no file here: the first write comes from Tick after 10 s with new rows, or from
    // Finish.
    if (opt_.format == LogFormat::Db) {
        sinceDbSave_.start();
        return true;
    }
    const std::string header = opt_.format == LogFormat::Csv      ? std::string(kCsvHeader) + "\r\n"
                               : opt_.format == LogFormat::Influx ? std::string()
                                                                  : std::string(kTextHeader);
    lines_ = std::make_unique<RotatingLogWriter>(opt_.out, header, opt_.rotation, say_);
    return lines_->Open(QDateTime::currentDateTime(), why);
}

void LogSink::RowRecorded(const QDateTime& at) {
    ++rows_;
    // The row is the table's last, so this must run right after the table added it.
    const size_t row = table_.RowCount() - 1;
    CsvRow r;
    r.at = at;
    r.no = table_.CellText(row, ColNo);
    r.valueText = table_.CellText(row, ColValue);
    r.symbolText = table_.CellText(row, ColUnit);
    r.acDcText = table_.CellText(row, ColDcAc);
    r.autoText = table_.CellText(row, ColAuto);
    AddToStatistics(stats_, SiOf(r.valueText, r.symbolText), r.acDcText,
                    LocalMsFromDateTime(table_.RowDateTime(row)));
    // The spool first: a row in the output file is then always in the spool as well.
    if (OnRow) OnRow(r);
    if (opt_.format == LogFormat::Db) {
        dbDirty_ = true;
        return;
    }
    if (opt_.format == LogFormat::Csv)
        lines_->AddRow(CsvLine(r), at);
    else if (opt_.format == LogFormat::Influx)
        lines_->AddRow(InfluxLine(r, rows_, opt_.deviceId), at);
    else
        lines_->AddRow(TextRowLine(table_, row), at);
    // Only the line forms empty the table; db keeps every row, since each save writes the whole
    // table.
    if (table_.RowCount() >= kRowsKeptInTable) table_.Empty();
}

bool LogSink::SaveDb() {
    try {
        std::vector<std::string> notes;
        const std::vector<uint8_t> bytes = ParadoxCopy(table_, BaseName(opt_.out), &notes);
        WriteFileAtomically(opt_.out, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        // A failure is said once until a save succeeds; the timer restarts, so Tick tries again 10
        // s later, and dbDirty_ stays set.
        if (!dbFailing_)
            say_(std::string(e.what()) + "; the " + Rows(table_.RowCount()) +
                 " are kept and the file is written again in 10 s");
        dbFailing_ = true;
        sinceDbSave_.start();
        return false;
    }
    if (dbFailing_) say_(opt_.out + " is written again, with all " + Rows(table_.RowCount()));
    dbFailing_ = false;
    dbDirty_ = false;
    sinceDbSave_.start();
    return true;
}

void LogSink::Tick() {
    if (lines_) lines_->Retry();
    // Without new rows since the last save, nothing is rewritten.
    if (opt_.format == LogFormat::Db && dbDirty_ && sinceDbSave_.elapsed() >= kDbRewriteMs) SaveDb();
}

int LogSink::Finish(uint64_t frames) {
    if (opt_.format == LogFormat::Db) {
        if (SaveDb()) {
            say_(Rows(table_.RowCount()) + " from " + std::to_string(frames) + " frames saved to " + opt_.out);
            return 0;
        }
        std::string why;
        std::vector<std::string> notes;
        const std::string name = BaseName(opt_.out);
        std::string fallback;
        try {
            // The copy is built again for the fallback, since SaveDb's bytes are gone; if it
            // throws again, its reason becomes why.
            const std::vector<uint8_t> bytes = ParadoxCopy(table_, name, &notes);
            fallback = WriteFallback(opt_.out, std::string(bytes.begin(), bytes.end()), FallbackFolders(opt_.out), why);
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (!fallback.empty())
            say_(Rows(table_.RowCount()) + " could not be written to " + opt_.out + "; they are in " + fallback);
        else
            say_(Rows(table_.RowCount()) + " could not be written to " + opt_.out + " nor to a fallback file: " + why);
        return 1;
    }
    const size_t left = lines_->Finish();
    if (!opt_.out.empty()) {
        const auto& files = lines_->Files();
        std::string where = files.back();
        // Example: three rotated files give "3 files, <first> to <last>"; nothing is said for
        // standard output.
        if (files.size() > 1) where = std::to_string(files.size()) + " files, " + files.front() + " to " + files.back();
        say_(Rows(size_t(lines_->RowsWritten())) + " from " + std::to_string(frames) + " frames written to " + where);
    }
    return left ? 1 : 0;
}

std::string ProgressText(uint64_t frames, int32_t rows, int64_t elapsedMs, const std::string& last) {
    // Example: 3725000 ms is 3725 s, shown as "1:02:05"; the hours are not padded.
    const int64_t s = elapsedMs / 1000;
    char b[96];
    std::snprintf(b, sizeof b, "frames %llu  rows %d  elapsed %lld:%02lld:%02lld  ",
                  static_cast<unsigned long long>(frames), rows, static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return b + last;
}
