// libFuzzer target over the road of a reading as the meter session drives it: input reports
// of a connected cable joined into bursts and frames, every complete frame decoded, every
// reading offered to the recording gates and appended. The input is a list of reports, each a
// length byte (0..64) and that many bytes; a first byte chooses the recording options. The
// cable is a stand-in that takes every feature report and request and never sends a report of
// its own: the reports come from the input alone.
//
// Every input connects a new session to the cable (which starts the cable's reader thread)
// and closes it again (which waits for that thread). The stand-in's reads wait only while an
// input is fed: once it has been fed they return at once, so that closing never waits out a
// read's timeout (the reader's 100 ms). A real cable sends about a thousand reports a second,
// so its reads never wait long either.
//
// Faults it looks for, besides what ASan/UBSan see: a burst or frame text that grows without
// bound, a frame announced complete that is not, an exception out of the session, a reading
// that adds other than one row, a row announced that is not the table's.
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/cablelink.h"
#include "link/hidbackend.h"
#include "link/hidcontroller.h"
#include "meter/meterframe.h"
#include "records/datafiles.h"
#include "records/paradox.h"
#include "records/recordtable.h"
#include "session/metersession.h"

namespace {
void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "frame path: %s\n", what);
    std::abort();
}

// What the stand-in cable's read handles share: whether an input is being fed. Its reads wait
// only then (until their cancel or close); afterwards they return at once.
struct QuietLine {
    std::mutex m;
    std::condition_variable cv;
    bool feeding = false;

    void SetFeeding(bool on) {
        {
            std::lock_guard<std::mutex> lock(m);
            feeding = on;
        }
        cv.notify_all();
    }
};

// The stand-in cable: listed as "USB to Serial", takes every write, never has input.
class QuietCableHandle : public HidHandle {
public:
    explicit QuietCableHandle(std::shared_ptr<QuietLine> line) : line_(std::move(line)) {}
    bool GetAttributes(HIDD_ATTRIBUTES& a) override {
        a.VendorID = 0x1209;
        a.ProductID = 0x4D4B;
        return true;
    }
    bool GetCaps(HIDP_CAPS& caps) override {
        caps.InputReportByteLength = 65;
        caps.OutputReportByteLength = 65;
        caps.FeatureReportByteLength = 11;
        return true;
    }
    bool GetProductString(char16_t* buffer, std::size_t units) override {
        const std::u16string name = u"USB to Serial";
        if (units <= name.size()) return false;
        std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        return true;
    }
    bool GetSerialNumberString(char16_t* buffer, std::size_t units) override {
        if (units < 1) return false;
        buffer[0] = 0;
        return true;
    }
    bool GetIndexedString(int, char16_t*, std::size_t) override { return false; }
    bool SetFeature(const uint8_t*, std::size_t) override { return true; }
    bool Write(const uint8_t*, std::size_t length, uint32_t& written) override {
        written = uint32_t(length);
        return true;
    }
    HidReadResult Read(uint8_t*, std::size_t, int32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(line_->m);
        if (timeoutMs > 0)
            line_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return cancelled_ || !line_->feeding; });
        HidReadResult r;
        r.status = cancelled_ ? HidReadStatus::Aborted : HidReadStatus::Timeout;
        cancelled_ = false;
        const bool fed = !line_->feeding;
        lock.unlock();
        // The input has been fed and the reader is about to be told to end: the thread that
        // tells it gets the processor first. (Without this, a reader that came back here at
        // once kept that thread waiting for a processor, and read thousands of times a close.)
        if (fed) std::this_thread::yield();
        return r;
    }
    void CancelRead() override {
        {
            std::lock_guard<std::mutex> lock(line_->m);
            cancelled_ = true;
        }
        line_->cv.notify_all();
    }
    void Close() override { CancelRead(); }

private:
    std::shared_ptr<QuietLine> line_;
    bool cancelled_ = false;  // guarded by line_->m
};

class QuietCable : public HidBackend {
public:
    std::vector<HidInterfaceInfo> Enumerate() override { return {{"fuzz:cable", "fuzz"}}; }
    std::shared_ptr<HidHandle> Open(const std::string&, HidAccess, uint32_t&) override {
        return std::make_shared<QuietCableHandle>(line_);
    }
    QuietLine& Line() { return *line_; }

private:
    std::shared_ptr<QuietLine> line_ = std::make_shared<QuietLine>();
};

struct Road {
    RecordTable table;
    std::shared_ptr<QuietCable> backend = std::make_shared<QuietCable>();
    std::unique_ptr<THidDeviceController> ctl;
    THidDevice* cable = nullptr;
};

// One empty record table and one taken cable for the whole run; every input starts from no
// rows and a new session.
Road& TheRoad() {
    static Road* road = [] {
        static int argc = 1;
        static char name[] = "fuzz_frame_path";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        auto* r = new Road;
        char dir[] = "/tmp/fuzz_frame_path.XXXXXX";
        Check(mkdtemp(dir) != nullptr, "no temporary folder");
        const std::string path = std::string(dir) + "/Ms35fdb.DB";
        static const uint8_t kNoRow[64] = {};
        PxWriteOptions opt;
        opt.tableName = "Ms35fdb.DB";
        const std::vector<uint8_t> bytes = WriteParadox(
            RecordTable::DefaultSchema(), 0, [](size_t) -> const uint8_t* { return kNoRow; }, opt);
        WriteFileAtomically(path, bytes.data(), bytes.size());
        r->table.Open(path);
        r->ctl = std::make_unique<THidDeviceController>(nullptr, r->backend);
        Check(r->ctl->TakeByIndex(0, r->cable) && r->cable, "the stand-in cable cannot be taken");
        return r;
    }();
    return *road;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Road& road = TheRoad();
    RecordTable& table = road.table;
    table.Empty();

    MeterSession session;
    session.SetTable(&table);
    RecordOptions& o = session.Options();
    const uint8_t opts = data[0];
    o.RecordLimit = 1 + (opts & 0x0F);
    o.RepeatSuppression = (opts & 0x10) != 0;
    o.SamplingOn = (opts & 0x20) != 0;
    o.SamplingText = (opts & 0x40) ? "0" : "1";
    o.RecallOn = (opts & 0x80) != 0;
    QDateTime now(QDate(2024, 3, 1), QTime(12, 0));
    session.SetClock([&now] {
        now = now.addSecs(1);
        return now;
    });

    size_t announced = 0;
    size_t readings = 0;
    QObject::connect(&session, &MeterSession::FrameDecoded, [&](const DecodeResult& r) {
        Check(IsCompleteFrame(session.FrameHex()), "a frame announced complete that is not");
        if (r.Reached(17)) ++readings;
    });
    QObject::connect(&session, &MeterSession::RowAppended, [&](qint64 index, const RecordRow& row, const QDateTime&) {
        ++announced;
        Check(index >= 0 && size_t(index) + 1 == table.RowCount(), "a row announced that is not the table's last");
        Check(table.CellText(size_t(index), ColValue) == row.Value, "the announced row differs from the table's");
        for (int c = 0; c < kRecordColumns; ++c) (void)table.CellText(size_t(index), c);
    });
    QObject::connect(&session, &MeterSession::BurstEnded, [&](const cable::ReportOutcome& out) {
        Check(!out.meterData && out.line.empty(), "a burst end that carries meter data");
    });

    road.backend->Line().SetFeeding(true);
    session.Link().SetCable(road.cable);
    Check(session.Link().Connect(cable::FeatureBufferForBaud(9600)), "the stand-in cable refused the connect");

    size_t pos = 1;
    while (pos < size) {
        const size_t want = data[pos++] % 65;
        const size_t n = want < size - pos ? want : size - pos;
        const size_t rows = table.RowCount();
        const size_t readingsBefore = readings;
        const size_t announcedBefore = announced;
        session.HandleReport(0, data + pos, uint16_t(n));
        pos += n;
        Check(session.CableText().BurstText.size() <= kWaveFrameChars + 18, "the burst text grows without bound");
        Check(session.CableText().FrameHex.size() <= 2 * kWaveFrameChars + 18, "the frame text grows without bound");
        const size_t added = table.RowCount() - rows;
        Check(added == announced - announcedBefore, "a row appended without its announcement");
        Check(added <= readings - readingsBefore, "a reading added more than one row");
        if (readings != readingsBefore) session.SamplingTick();
    }
    // The input has been fed: the reader's read returns, and the close below does not wait
    // out its timeout.
    road.backend->Line().SetFeeding(false);
    session.Link().Close();
    // What the reader's thread left for this thread (its end) is handled, not heaped up.
    QCoreApplication::processEvents();
    return 0;
}
