/*
 * Saves a record table as tab-separated text, CSV or a Paradox table copy, chosen from the file
 * extension, and reports failures as SaveError with a reason in plain words. Every form streams
 * through a SafeFileWriter. Its constructor checks and resolves the target, opens an unnamed
 * O_TMPFILE in the target's folder (or a hidden mkostemp name) and removes leftovers of dead
 * processes. Write buffers about 1 MiB, and Commit flushes and syncs before the data gets the
 * target's name by link or rename. Without Commit, the destructor discards the temporary and the
 * old file stays as it was.
 */
#include "records/datafiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "records/fileedge.h"

// Only a dot in the last path part counts, and it is kept: "/a.b/c" gives "" because that dot lies
// in a folder name, and "x.tar.gz" gives ".gz".
std::string FileExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return std::string();
    return path.substr(dot);
}

SaveForm SaveFormFor(const std::string& path) {
    const std::string ext = FileExtension(path);
    // ".db" in any case selects the Paradox copy and ".csv" in any case CSV; every other name,
    // even one without an extension, gets the text form.
    const bool db =
        ext.size() == 3 && ext[0] == '.' && (ext[1] == 'd' || ext[1] == 'D') && (ext[2] == 'b' || ext[2] == 'B');
    if (db) return SaveForm::Paradox;
    std::string lower = ext;
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == ".csv" ? SaveForm::Csv : SaveForm::Text;
}

std::string TextSavedMessage(const std::string& path) { return "save table to specified file: " + path + " Scuss!"; }

std::string TextSaveFailedMessage(const std::string& path) { return "Could not save table to specified file: " + path; }

std::string TextSaveFailedMessage(const std::string& path, const std::string& reason) {
    return TextSaveFailedMessage(path) + "\n" + reason;
}

namespace {
// Appends a field's text to out without building a string per cell (the types of the record
// table's six columns; any other type goes through PxFieldText).
void AppendCell(const PxField& f, const uint8_t* r, std::vector<char>& out) {
    int64_t v = 0;
    switch (f.type) {
        case PxType::Alpha: {
            const char* p = reinterpret_cast<const char*>(r + f.offset);
            // Alpha text ends at its first zero byte or at the field size, whichever comes first.
            out.insert(out.end(), p, p + strnlen(p, f.size));
            return;
        }
        case PxType::Short:
        case PxType::Long:
        case PxType::AutoInc: {
            // A value PxGetInt cannot read leaves the cell empty.
            if (!PxGetInt(f, r, v)) return;
            char b[24];
            const auto res = std::to_chars(b, b + sizeof b, v);
            out.insert(out.end(), b, res.ptr);
            return;
        }
        case PxType::Time: {
            if (!PxGetInt(f, r, v)) return;
            // The milliseconds are wrapped into one day and written as HH:MM:SS with no fraction:
            // 45296789 gives 12:34:56.
            v %= kMsPerDay;
            if (v < 0) v += kMsPerDay;
            const int h = int(v / 3600000), m = int(v / 60000 % 60), sec = int(v / 1000 % 60);
            const char b[8] = {char('0' + h / 10),   char('0' + h % 10),  ':',
                               char('0' + m / 10),   char('0' + m % 10),  ':',
                               char('0' + sec / 10), char('0' + sec % 10)};
            out.insert(out.end(), b, b + 8);
            return;
        }
        default: {
            const std::string t = PxFieldText(f, r);
            out.insert(out.end(), t.begin(), t.end());
            return;
        }
    }
}
}  // namespace

void WriteTextForm(const RecordTable& table, const std::function<void(const char*, size_t)>& sink) {
    static const char kHeader[] = "No\tTime\tDC/AC\tValue\tUnit\tAUTO\r\n";
    std::vector<char> out;
    constexpr size_t kPiece = 64 * 1024;
    out.reserve(kPiece + 4096);
    out.insert(out.end(), kHeader, kHeader + sizeof kHeader - 1);
    const size_t n = table.RowCount();
    const auto& fields = table.Schema().fields;
    int cols[kRecordColumns];
    // Each record column's field index is looked up once; a column the table lacks (index below 0)
    // stays an empty cell between its tabs.
    for (int c = 0; c < kRecordColumns; ++c) cols[c] = table.ColumnField(c);
    for (size_t r = 0; r < n; ++r) {
        const uint8_t* row = table.RowData(r);
        for (int c = 0; c < kRecordColumns; ++c) {
            if (c) out.push_back('\t');
            if (cols[c] >= 0) AppendCell(fields[size_t(cols[c])], row, out);
        }
        out.push_back('\r');
        out.push_back('\n');
        if (out.size() >= kPiece) {
            sink(out.data(), out.size());
            out.clear();
        }
    }
    if (!out.empty()) sink(out.data(), out.size());
}

std::string TextForm(const RecordTable& table) {
    std::string out;
    WriteTextForm(table, [&out](const char* p, size_t n) { out.append(p, n); });
    return out;
}

namespace {
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

namespace {
// The table form handed to sink piece by piece.
void WriteParadoxCopy(const RecordTable& table, const std::string& tableName, std::vector<std::string>* notes,
                      const std::function<void(const uint8_t*, size_t)>& sink) {
    // A table without any fields is written with the default structure and no rows.
    const bool hasStructure = !table.Schema().fields.empty();
    const PxSchema schema = hasStructure ? table.Schema() : RecordTable::DefaultSchema();
    const size_t rows = hasStructure ? table.RowCount() : 0;
    PxWriteOptions opt;
    opt.tableName = tableName;
    // The source's language: its code page and sort order (tables older than version 4 name
    // no code page; theirs stays the default).
    if (hasStructure && table.CodePage() != 0) opt.codePage = table.CodePage();
    if (hasStructure) {
        opt.sortOrder = table.SortOrder();
        if (!table.SortOrderName().empty()) opt.sortOrderName = table.SortOrderName();
    }

    std::vector<size_t> blobFields;
    for (size_t i = 0; i < schema.fields.size(); ++i)
        if (PxIsBlob(schema.fields[i].type)) blobFields.push_back(i);

    if (blobFields.empty()) {
        WriteParadoxTo(
            schema, rows, [&](size_t r) { return table.RowData(r); }, opt, sink);
    } else {
        // Values held wholly in the record are copied; values kept in the companion .MB file
        // are not (the copy has no .MB file): those fields are left empty.
        std::vector<size_t> lost(schema.fields.size(), 0);
        // One record buffer is reused: each row is copied into it, so the pointer returned for a
        // row shows that row only until the next one is asked for.
        std::vector<uint8_t> buf(schema.recordSize);
        WriteParadoxTo(
            schema, rows,
            [&](size_t r) {
                std::memcpy(buf.data(), table.RowData(r), buf.size());
                for (size_t fi : blobFields) {
                    const PxField& f = schema.fields[fi];
                    if (PxIsNull(f, buf.data())) continue;
                    // leader is the field size less 10, and the little-endian length is read 4
                    // bytes after it. A length up to leader keeps the value in the copy; a larger
                    // one sets the field null and counts it for the notes.
                    const size_t leader = f.size - 10u;
                    const uint32_t length = Le32(buf.data() + f.offset + leader + 4);
                    if (length > leader) {
                        PxSetNull(f, buf.data());
                        ++lost[fi];
                    }
                }
                return static_cast<const uint8_t*>(buf.data());
            },
            opt, sink);
        if (notes) {
            for (size_t fi : blobFields)
                if (lost[fi])
                    notes->push_back(
                        std::to_string(lost[fi]) + " value(s) of the " + PxTypeName(schema.fields[fi].type) +
                        " field '" + schema.fields[fi].name +
                        "' could not be copied (they are kept in the table's .MB file) and were left empty");
        }
    }
    // When Find gives 0 for 'Not', the copy is noted as lacking a primary index on it.
    if (notes && !schema.fields.empty() && schema.Find("Not") == 0)
        notes->push_back("the primary index on field 'Not' was not created");
}
}  // namespace

std::vector<uint8_t> ParadoxCopy(const RecordTable& table, const std::string& tableName,
                                 std::vector<std::string>* notes) {
    std::vector<uint8_t> bytes;
    WriteParadoxCopy(table, tableName, notes,
                     [&bytes](const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); });
    return bytes;
}

namespace {
// The reason of a failed system call in the user's words.
std::string Reason(int err) {
    // Common errno values get a sentence in front of the system's text; others give strerror
    // alone.
    switch (err) {
        case ENOSPC: return std::string("the disk is full (") + std::strerror(err) + ")";
        case EDQUOT: return std::string("the disk quota is used up (") + std::strerror(err) + ")";
        case EROFS: return std::string("the file system is read-only (") + std::strerror(err) + ")";
        case EACCES:
        case EPERM:
            return std::string("permission denied: the folder or file may not be written (") + std::strerror(err) + ")";
        default: return std::strerror(err);
    }
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "." for a bare name, "/" for "/x", otherwise everything before the last slash.
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Follows symbolic links (also dangling ones) to the file that is to be written. A link in a
// folder that everybody may write and whose sticky bit is set (/tmp) is followed only when it
// belongs to this user or to the folder's owner: the rule the kernel applies to its own
// opens, so that another user cannot plant a link there that makes a save write elsewhere.
std::string ResolveLinks(const std::string& path) {
    std::string p = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        // Stops at the first name that is no link, and also at one lstat cannot find, so a
        // dangling link resolves to the name it points at and the save creates that file.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        struct stat dir {};
        if (::stat(DirOf(p).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
            st.st_uid != ::geteuid() && st.st_uid != dir.st_uid) {
            const std::string reason =
                "the name is a symbolic link of another user in a shared folder (" + DirOf(p) + "), not followed";
            throw SaveError("Cannot save table to '" + path + "': " + reason, reason);
        }
        // A link's st_size is the length of its target text; 255 is used when it reports 0. One
        // spare byte is kept, and the count readlink returns marks the end, as it writes no
        // terminating zero.
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return p;
        const std::string link(buf.data(), size_t(n));
        // A relative target is taken from the link's own folder, an absolute one as it stands.
        p = (!link.empty() && link[0] == '/') ? link : DirOf(p) + "/" + link;
    }
    throw SaveError("Cannot save table to '" + path + "': " + Reason(ELOOP), Reason(ELOOP));
}

// The hidden names this writer gives its files for a moment: ".<name>.ms42k-<pid>-<n>". A
// process killed between naming and renaming leaves one; the next save in that folder removes
// those of processes that are gone (also ".<name>.<pid>-<n>" of earlier versions, when
// <name> is there beside it).
std::string TempName(const std::string& dir, const std::string& base, int n) {
    return dir + "/." + base + ".ms42k-" + std::to_string(fileedge::ProcessId()) + "-" + std::to_string(n);
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The pid of a leftover name, 0 when the name is none of ours.
long LeftoverPid(const std::string& dir, const std::string& name) {
    // ".foo.db.ms42k-123-7" gives the tail 7 after the last dash, then the part between the last
    // dot before it and that dash, "ms42k-123", and so pid 123. mkostemp's six-character tails
    // pass the alphanumeric check.
    if (name.size() < 5 || name[0] != '.') return 0;
    const size_t dash = name.find_last_of('-');
    if (dash == std::string::npos || dash + 1 == name.size()) return 0;
    const std::string tail = name.substr(dash + 1);
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return 0;
    const size_t dot = name.find_last_of('.', dash);
    if (dot == std::string::npos || dot == 0) return 0;
    std::string pid = name.substr(dot + 1, dash - dot - 1);
    if (pid.rfind("ms42k-", 0) == 0) {
        pid = pid.substr(6);
    } else {
        // A name such as ".foo.db.123-7" needs an all-digit tail and pid, and counts only when
        // "foo.db" exists beside it.
        if (!AllDigits(tail)) return 0;
        // An earlier version's name: only beside the file it was to replace.
        struct stat st {};
        if (!AllDigits(pid) || ::lstat((dir + "/" + name.substr(1, dot - 1)).c_str(), &st) != 0) return 0;
    }
    // At most nine digits keeps stol within range.
    if (!AllDigits(pid) || pid.size() > 9) return 0;
    return std::stol(pid);
}
}  // namespace

size_t RemoveSaveLeftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    size_t removed = 0;
    const long self = fileedge::ProcessId();
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const long pid = LeftoverPid(dir, name);
        if (pid <= 0 || pid == self) continue;
        if (fileedge::ProcessMayRun(pid)) continue;  // that process still runs
        const std::string full = dir + "/" + name;
        struct stat st {};
        // Only regular files of the effective user are removed; links and other users' files stay.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}


SafeFileWriter::SafeFileWriter(const std::string& path, bool mustBeNew) : path_(path), mustBeNew_(mustBeNew) {
    const std::string fail = "Cannot save table to '" + path + "': ";
    auto refuse = [&](const std::string& reason) { throw SaveError(fail + reason, reason); };
    if (path.empty()) throw SaveError("Cannot save table: no file name", "no file name");
    if (path.back() == '/') refuse("the name is a folder");
    struct stat named {};
    // For a new file the name itself must not exist. lstat also counts a link, even a dangling
    // one, and links are not followed then.
    if (mustBeNew && ::lstat(path.c_str(), &named) == 0) refuse(Reason(EEXIST));
    target_ = mustBeNew ? path : ResolveLinks(path);
    dir_ = DirOf(target_);
    struct stat st {};
    exists_ = ::stat(target_.c_str(), &st) == 0;
    if (exists_) {
        if (S_ISDIR(st.st_mode)) refuse("a folder has that name");
        if (S_ISFIFO(st.st_mode)) refuse("the name belongs to a named pipe (FIFO), not a file");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) refuse("the name belongs to a device, not a file");
        if (!S_ISREG(st.st_mode)) refuse("the name belongs to something that is not a regular file");
        // Read-only by its permissions (also for a user the system would let write anyway).
        if ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0) refuse("the file is read-only");
        // The existing file's permission bits, set-id and sticky bits included, are carried over
        // to the new content.
        mode_ = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; with umask
        // 022 a new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    }
    // An unnamed file in the target's folder: nothing is left behind if the program dies.
    // Naming it later goes through /proc/self/fd; without /proc the fallback below is used.
    static const bool haveProc = ::access("/proc/self/fd", F_OK) == 0;
    fd_ = haveProc ? ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode_)) : -1;
    if (fd_ < 0) {
        const int err = haveProc ? errno : EOPNOTSUPP;
        // Only errors meaning O_TMPFILE is unsupported lead to the fallback; any other, such as
        // EACCES, refuses the save.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL && err != ENOSYS) refuse(Reason(err));
        // Fallback: a hidden temporary name, removed on every failure.
        const size_t slash = target_.find_last_of('/');
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        std::string tmpl = dir_ + "/." + base + ".ms42k-" + std::to_string(fileedge::ProcessId()) + "-XXXXXX";
        std::vector<char> t(tmpl.begin(), tmpl.end());
        t.push_back('\0');
        // mkostemp replaces XXXXXX with a unique tail and creates the file with mode 0600, which
        // Commit later replaces with mode_.
        fd_ = ::mkostemp(t.data(), O_CLOEXEC);
        if (fd_ < 0) refuse(Reason(errno));
        tmpName_ = t.data();
    }
    buf_.reserve(1 << 20);
    // Leftovers are cleared only once this writer's own file exists; names with this process's pid
    // are skipped.
    RemoveSaveLeftovers(dir_);
}

// A writer destroyed before Commit, for example after a Write threw, closes and unlinks its
// temporary. After Commit both are cleared and nothing happens.
SafeFileWriter::~SafeFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmpName_.empty()) ::unlink(tmpName_.c_str());
}

void SafeFileWriter::Fail(int err) {
    // The reason is built from err before close and unlink can change errno. Afterwards fd_ is -1,
    // so any later Write or Commit throws "the file is closed".
    const std::string reason = Reason(err);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmpName_.empty()) ::unlink(tmpName_.c_str());
    tmpName_.clear();
    throw SaveError("Cannot save table to '" + path_ + "': " + reason, reason);
}

void SafeFileWriter::Drain() {
    const char* p = buf_.data();
    size_t left = buf_.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped and
        // repeats calls interrupted by a signal. A write of 0 bytes counts as a full disk.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(errno);
        if (n == 0) Fail(ENOSPC);
        p += n;
        left -= size_t(n);
    }
    buf_.clear();
}

void SafeFileWriter::Write(const void* data, size_t size) {
    if (fd_ < 0) throw SaveError("Cannot save table to '" + path_ + "': the file is closed", "the file is closed");
    const char* p = static_cast<const char*>(data);
    // Data that does not fit in the free room flushes the buffer first, and a piece at least as
    // large as the buffer is written at once. With 900 KB buffered, a 200 KB piece drains the 900
    // KB and is then kept.
    if (buf_.size() + size > buf_.capacity()) Drain();
    if (size >= buf_.capacity()) {
        buf_.assign(p, p + size);
        Drain();
        return;
    }
    buf_.insert(buf_.end(), p, p + size);
}

void SafeFileWriter::Commit() {
    if (fd_ < 0) throw SaveError("Cannot save table to '" + path_ + "': the file is closed", "the file is closed");
    Drain();
    // fchmod sets mode_ exactly, which the umask or mkostemp's 0600 would otherwise change.
    if (::fchmod(fd_, mode_t(mode_)) != 0) Fail(errno);
    // The content is synced before it gets the target's name.
    if (const int err = fileedge::SyncFile(fd_)) Fail(err);
    if (tmpName_.empty()) {
        // Give the unnamed file a name: the target itself when it does not exist yet,
        // otherwise a temporary name that is renamed over the target at once.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        auto linkTo = [&](const std::string& name) {
            // The unnamed file is linked through its /proc entry; on ENOENT, linkat with
            // AT_EMPTY_PATH on the descriptor is tried.
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
            const int err = errno;
            if (err == ENOENT && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
            return err;
        };
        // An existing target is never linked over. EEXIST leads to a temporary name and a rename,
        // which replaces the old file in one step, and the same happens when the target appeared
        // after the constructor looked, unless mustBeNew.
        int err = exists_ ? EEXIST : linkTo(target_);
        if (err == EEXIST && !mustBeNew_) {
            const size_t slash = target_.find_last_of('/');
            const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
            // Up to 100 temporary names are tried; only EEXIST moves on to the next, and any other
            // error stops.
            for (int i = 0; i < 100; ++i) {
                const std::string name = TempName(dir_, base, i);
                err = linkTo(name);
                if (err == 0) {
                    if (::rename(name.c_str(), target_.c_str()) != 0) {
                        err = errno;
                        ::unlink(name.c_str());
                    }
                    break;
                }
                if (err != EEXIST) break;
            }
        }
        if (err != 0) Fail(err);
    } else if (mustBeNew_) {
        // link() never replaces a name that appeared meanwhile.
        if (::link(tmpName_.c_str(), target_.c_str()) != 0) Fail(errno);
        ::unlink(tmpName_.c_str());
        tmpName_.clear();
    } else {
        // rename replaces the target in one step, so a reader sees either the old file or the new
        // one.
        if (::rename(tmpName_.c_str(), target_.c_str()) != 0) Fail(errno);
        tmpName_.clear();
    }
    if (::close(fd_) != 0) {
        // fd_ is cleared first so that Fail does not close it a second time.
        fd_ = -1;
        Fail(errno);
    }
    fd_ = -1;
    // The new name must survive a power cut too.
    fileedge::SyncFolder(dir_);
}

void WriteFileAtomically(const std::string& path, const void* data, size_t size) {
    // If Write or Commit throws, w's destructor removes the temporary and the old file stays.
    SafeFileWriter w(path);
    w.Write(data, size);
    w.Commit();
}

void WriteNewFile(const std::string& path, const void* data, size_t size) {
    SafeFileWriter w(path, true);
    w.Write(data, size);
    w.Commit();
}

void WriteEmptyRecordTable(const std::string& path) {
    PxWriteOptions opt;
    opt.tableName = "Ms35fdb.DB";
    const std::vector<uint8_t> bytes = WriteParadox(
        RecordTable::DefaultSchema(), 0, [](size_t) -> const uint8_t* { return nullptr; }, opt);
    WriteFileAtomically(path, bytes.data(), bytes.size());
}

SaveOutcome SaveTable(const RecordTable& table, const std::string& path) {
    return SaveTableAs(table, path, SaveFormFor(path));
}

SaveOutcome SaveTableAs(const RecordTable& table, const std::string& path, SaveForm form, const RowDateTimes& dates) {
    SaveOutcome out;
    out.form = form;
    out.rows = table.RowCount();
    SafeFileWriter w(path);
    if (out.form == SaveForm::Text) {
        WriteTextForm(table, [&w](const char* p, size_t n) { w.Write(p, n); });
    } else if (out.form == SaveForm::Csv) {
        WriteCsvForm(table, dates, [&w](const char* p, size_t n) { w.Write(p, n); });
    } else {
        const size_t slash = path.find_last_of('/');
        try {
            // The Paradox table name is the file name without its folder, and notes collect the
            // fields whose values could not be copied.
            WriteParadoxCopy(table, slash == std::string::npos ? path : path.substr(slash + 1), &out.notes,
                             [&w](const uint8_t* p, size_t n) { w.Write(p, n); });
        } catch (const ParadoxError& e) {
            // A ParadoxError becomes a SaveError; since Commit is not reached, w's destructor
            // drops the temporary and the target stays untouched.
            throw SaveError("Cannot save table to '" + path + "': " + e.what(), e.what());
        }
    }
    w.Commit();
    return out;
}
