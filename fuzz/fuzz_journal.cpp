// libFuzzer target over the recovery journal's reader: any file must either read (every whole
// row handed over, damaged places skipped) or end in a JournalError; the rows read go into a
// record table as a restore puts them, the restore question is formed, and a journal continued
// after its last whole row and given one more row reads back with exactly one row more.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/journal.h"
#include "records/recordtable.h"

namespace {
std::string Scratch() {
    static const std::string path = [] {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        return std::string(dir) + "/fuzz_journal." + std::to_string(::getpid()) + ".journal";
    }();
    return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    size_t at = 0;
    while (at < size) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += size_t(n);
    }
    ::close(fd);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = Scratch();
    WriteFile(path, data, size);
    RecordJournal::Summary sum;
    size_t handed = 0;
    int32_t lastNo = 0;
    try {
        sum = RecordJournal::Read(path, [&](const RecordRow& row) {
            ++handed;
            if (row.No < 1) std::abort();  // a row numbered below 1 counts as damaged
            lastNo = row.No;
        });
    } catch (const JournalError&) {
        ::unlink(path.c_str());
        return 0;
    }
    if (handed != sum.rows || sum.goodBytes > size) std::abort();
    (void)JournalRestoreQuestion(sum.rows, sum.firstDateTime);
    (void)NextRecordNo(lastNo);
    // The rows as a restore puts them into a table (a kept journal opens as one).
    {
        RecordTable t;
        try {
            t.Open(path);
            if (t.RowCount() != sum.rows) std::abort();
            for (size_t r = 0; r < t.RowCount(); ++r)
                for (int c = 0; c < kRecordColumns; ++c) (void)t.CellText(r, c);
        } catch (const TableError&) {
        }
    }
    // Continued after a restore: one more row reads back as one row more.
    try {
        RecordJournal j(path);
        j.Continue();
        RecordRow row;
        row.No = NextRecordNo(lastNo);
        row.Time = 0.5;
        row.Value = "1.234";
        j.Append(row, 46000.0);
        j.Flush();
    } catch (const JournalError&) {
        std::abort();
    }
    if (RecordJournal::Read(path, nullptr).rows != sum.rows + 1) std::abort();
    ::unlink(path.c_str());
    return 0;
}
