// The meter session on its own: reports in, rows and signals out, over a scripted cable.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "common/frames.h"
#include "link/cablelink.h"
#include "link/hidcontroller.h"
#include "support/hidsim_backend.h"
#include "meter/meterframe.h"
#include "records/datafiles.h"
#include "records/journal.h"
#include "records/recordtable.h"
#include "session/metersession.h"

namespace {

std::string ReadingFrame(const std::string& display, char mode = '0') {
    FrameContent c;
    c.display = display;
    c.modeDigit = mode;
    return EncodeFrame(c);
}

// What the session announced.
struct Seen {
    std::vector<std::string> decoded;  // ValueText of each decoded frame (failed ones too)
    std::vector<QString> failed;
    std::vector<RecordRow> rows;
    std::vector<qint64> rowIndex;
    std::vector<GateResult> held;
    std::vector<QString> recordingFailed;
    std::vector<QString> refused;
    int silent = 0;
    int removed = 0;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::string path = QDir(dir_.path()).filePath(QStringLiteral("Ms35fdb.DB")).toStdString();
        WriteEmptyRecordTable(path);
        table_.Open(path);
        session_.SetTable(&table_);
        QObject::connect(&session_, &MeterSession::FrameDecoded,
                         [this](const DecodeResult& r) { seen_.decoded.push_back(r.ValueText); });
        QObject::connect(&session_, &MeterSession::FrameFailed, [this](const QString& e) { seen_.failed.push_back(e); });
        QObject::connect(&session_, &MeterSession::RowAppended, [this](qint64 i, const RecordRow& row, const QDateTime&) {
            seen_.rowIndex.push_back(i);
            seen_.rows.push_back(row);
        });
        QObject::connect(&session_, &MeterSession::ReadingNotRecorded, [this](GateResult g) { seen_.held.push_back(g); });
        QObject::connect(&session_, &MeterSession::RecordingFailed,
                         [this](const QString& why) { seen_.recordingFailed.push_back(why); });
        QObject::connect(&session_, &MeterSession::AccessRefused, [this](const QString& why) { seen_.refused.push_back(why); });
        QObject::connect(&session_, &MeterSession::MeterSilent, [this] { ++seen_.silent; });
        QObject::connect(&session_, &MeterSession::CableRemoved, [this] { ++seen_.removed; });
    }
    void TearDown() override { Release(); }
    // The cable given back: the session may connect to a new one.
    void Release() {
        session_.Link().Disconnect();
        session_.Link().SetCable(nullptr);
        delete device_;
        device_ = nullptr;
        ctl_.reset();
    }
    // A cable on the scripted backend, taken and connected (the first request is out).
    void Connect(std::shared_ptr<HidSimBackend> sim = std::make_shared<HidSimBackend>(), bool writable = true) {
        sim_ = std::move(sim);
        HidSimDeviceProfile p;
        p.writable = writable;
        path_ = sim_->Plug(p, false);
        ctl_ = std::make_unique<THidDeviceController>(nullptr, sim_);
        ctl_->SetOnRemoval(THidPlugEvent::Bind(this, [this](THidDevice* d) { session_.Link().DeviceRemoved(d); }));
        ASSERT_TRUE(ctl_->TakeByIndex(0, device_));
        session_.Link().SetCable(device_);
        session_.Link().Connect(cable::FeatureBufferForBaud(9600));
    }
    void Report(const std::vector<uint8_t>& r) { session_.HandleReport(r[0], r.data() + 1, uint16_t(r.size() - 1)); }
    // The meter's answer: the frame in bursts as the cable splits it.
    void Send(const std::string& frameHex) {
        const std::vector<uint8_t> bytes = testframes::FrameBytes(frameHex);
        for (const auto& r : testframes::BurstReports(bytes, 0, bytes.size())) Report(r);
    }

    QTemporaryDir dir_;
    RecordTable table_;
    MeterSession session_;
    Seen seen_;
    std::shared_ptr<HidSimBackend> sim_;
    std::unique_ptr<THidDeviceController> ctl_;
    THidDevice* device_ = nullptr;
    std::string path_;
};

// One row per frame, shaped by the gates; a frame that fails to decode gives no row.
TEST_F(SessionTest, FramesThroughTheGates) {
    struct Case {
        const char* name;
        RecordOptions options;
        std::vector<std::string> frames;
        std::vector<std::string> rowValues;  // the Value of each row appended, in order
        std::vector<int32_t> rowNumbers;
        std::vector<GateResult> held;
        size_t failed;
    };
    RecordOptions plain;
    RecordOptions limit2;
    limit2.RecordLimit = 2;
    RecordOptions repeat;
    repeat.RepeatSuppression = true;
    RecordOptions sampling;
    sampling.SamplingOn = true;
    sampling.SamplingText = "5";
    const std::string a = ReadingFrame("1.234"), b = ReadingFrame("5.678"), c = ReadingFrame("9.012");
    const std::string spoilt = ReadingFrame("1.111", 'B');  // mode digit B: the conversion fails
    const std::vector<Case> cases = {
        {"one row per frame", plain, {a, b, c}, {"1.234", "5.678", "9.012"}, {1, 2, 3}, {}, 0},
        {"the same reading twice is two rows", plain, {a, a}, {"1.234", "1.234"}, {1, 2}, {}, 0},
        {"limit", limit2, {a, b, c, a}, {"1.234", "5.678"}, {1, 2}, {GateResult::LimitReached, GateResult::LimitReached}, 0},
        {"repeat suppression uses up the number", repeat, {a, a, b}, {"1.234", "5.678"}, {1, 3}, {GateResult::Repeated}, 0},
        {"sampling waits for the countdown", sampling, {a, b, c}, {"1.234"}, {1}, {GateResult::Sampling, GateResult::Sampling}, 0},
        {"a frame that fails gives no row", plain, {a, spoilt, b}, {"1.234", "5.678"}, {1, 2}, {}, 1},
    };
    for (const Case& cs : cases) {
        Release();
        table_.Empty();
        session_.ResetCounters();
        session_.SetSampleCountdown(0);
        session_.ForgetLastReading();
        seen_ = {};
        session_.Options() = cs.options;
        Connect();
        for (const std::string& f : cs.frames) Send(f);
        std::vector<std::string> values;
        std::vector<int32_t> numbers;
        for (const RecordRow& r : seen_.rows) {
            values.push_back(r.Value);
            numbers.push_back(r.No);
        }
        EXPECT_EQ(values, cs.rowValues) << cs.name;
        EXPECT_EQ(numbers, cs.rowNumbers) << cs.name;
        EXPECT_EQ(seen_.held, cs.held) << cs.name;
        EXPECT_EQ(seen_.failed.size(), cs.failed) << cs.name;
        EXPECT_EQ(seen_.decoded.size(), cs.frames.size()) << cs.name << ": every complete frame is announced";
        ASSERT_EQ(table_.RowCount(), cs.rowValues.size()) << cs.name;
        for (size_t i = 0; i < seen_.rows.size(); ++i) {
            EXPECT_EQ(seen_.rowIndex[i], qint64(i)) << cs.name;
            EXPECT_EQ(table_.CellText(i, ColValue), seen_.rows[i].Value) << cs.name << ": the announced row is the table's";
        }
        EXPECT_TRUE(seen_.recordingFailed.empty()) << cs.name;
    }
}

// A frame already recorded is never recorded again: decoding the held frame once more (the
// serial line asks for it) or completing it again with an empty burst end shows it only.
TEST_F(SessionTest, AFrameIsRecordedOnce) {
    Connect();
    Send(ReadingFrame("1.234"));
    ASSERT_EQ(table_.RowCount(), 1u);
    session_.DecodeHeldFrame();
    session_.DecodeHeldFrame();
    // A report that promises meter bytes it does not carry, then the burst end: the frame text
    // stays as it was and counts as complete once more.
    Report({0x00, 0xF3});
    Report({0x00, 0xF0});
    EXPECT_EQ(seen_.decoded.size(), 4u) << "the frame is shown each time";
    EXPECT_EQ(table_.RowCount(), 1u) << "but recorded once";
    // The next frame from the meter, even with the same reading, is a new frame.
    Send(ReadingFrame("1.234"));
    EXPECT_EQ(table_.RowCount(), 2u);
    // A frame put in (the built-in test frame) is new each time.
    session_.PutFrame(testframes::kTestFrame);
    session_.PutFrame(testframes::kTestFrame);
    EXPECT_EQ(table_.RowCount(), 4u);
}

// Without a table the reading is announced, not recorded, and the reason is said: on the
// cable's road as a signal (the reading goes on), to a direct caller also as the error.
TEST_F(SessionTest, NoTableIsSaid) {
    session_.SetTable(nullptr);
    int done = 0;
    QObject::connect(&session_, &MeterSession::FrameDone, [&](const DecodeResult&) { ++done; });
    EXPECT_THROW(session_.PutFrame(testframes::kTestFrame), TableError);
    EXPECT_EQ(seen_.decoded.size(), 1u);
    EXPECT_EQ(seen_.recordingFailed.size(), 1u);
    Connect();
    Send(ReadingFrame("1.234"));
    Send(ReadingFrame("5.678"));
    EXPECT_EQ(seen_.decoded.size(), 3u);
    EXPECT_EQ(seen_.recordingFailed.size(), 3u);
    EXPECT_TRUE(seen_.rows.empty());
    EXPECT_EQ(done, 0) << "a frame whose reading could not be recorded is not done";
    EXPECT_TRUE(session_.Link().Connected()) << "the reading goes on";
}

// Each appended row goes to the journal, in order.
TEST_F(SessionTest, RowsGoToTheJournal) {
    const std::string path = QDir(dir_.path()).filePath(QStringLiteral("rows.journal")).toStdString();
    std::vector<QString> journalFailed;
    QObject::connect(&session_, &MeterSession::JournalFailed, [&](const QString& why) { journalFailed.push_back(why); });
    {
        RecordJournal journal(path);
        session_.SetJournal(&journal);
        session_.PutFrame(ReadingFrame("1.234"));
        session_.PutFrame(ReadingFrame("5.678"));
        journal.Sync();
        session_.SetJournal(nullptr);
    }
    std::vector<std::string> values;
    RecordJournal::Read(path, [&](const RecordRow& row) { values.push_back(row.Value); });
    EXPECT_EQ(values, (std::vector<std::string>{"1.234", "5.678"}));
    EXPECT_TRUE(journalFailed.empty());
}

// The recall test's row: past the gates (even with the limit reached), at its stamp, numbered
// as the next row, announced and journalled like every other row; without a table it is said
// and thrown.
TEST_F(SessionTest, TheRecallRowGoesTheSameRoad) {
    const std::string path = QDir(dir_.path()).filePath(QStringLiteral("recall.journal")).toStdString();
    session_.Options().RecordLimit = 1;
    session_.PutFrame(ReadingFrame("1.234"));
    session_.PutFrame(ReadingFrame("2.345"));
    ASSERT_EQ(seen_.rows.size(), 1u);
    ASSERT_EQ(seen_.held, (std::vector<GateResult>{GateResult::LimitReached}));
    Reading reading;
    reading.ValueText = "7.500";
    reading.SymbolText = " V";
    reading.AcDcText = "DC";
    const double stamp = EncodeTime(10, 20, 30);
    {
        RecordJournal journal(path);
        session_.SetJournal(&journal);
        session_.SetRecallStamp(stamp);
        session_.RecordAtRecallStamp(reading);
        journal.Sync();
        session_.SetJournal(nullptr);
    }
    ASSERT_EQ(seen_.rows.size(), 2u);
    EXPECT_EQ(seen_.rowIndex.back(), 1);
    EXPECT_EQ(table_.RowCount(), 2u);
    EXPECT_EQ(seen_.rows.back().Value, "7.500");
    EXPECT_EQ(seen_.rows.back().No, 2);
    EXPECT_DOUBLE_EQ(seen_.rows.back().Time, stamp);
    std::vector<std::string> journalled;
    RecordJournal::Read(path, [&](const RecordRow& row) { journalled.push_back(row.Value); });
    EXPECT_EQ(journalled, (std::vector<std::string>{"7.500"}));

    session_.SetTable(nullptr);
    EXPECT_THROW(session_.RecordAtRecallStamp(reading), TableError);
    EXPECT_EQ(seen_.recordingFailed.size(), 1u);
    EXPECT_EQ(seen_.rows.size(), 2u);
}

// What ends the reading arrives as signals: the meter silent, the cable removed, the cable
// refused.
TEST_F(SessionTest, SilentRemovedRefused) {
    Connect();
    // Reports without meter data, the watchdog ticking every 100 of them (a tick is 100 ms,
    // a report 1 ms): the meter is asked again on the way and given up at 3000.
    int reports = 0;
    for (; reports < cable::kIdleReportsGiveUp + 400 && seen_.silent == 0; ++reports) {
        Report({0x00, 0xF0});
        if (reports % 100 == 99) session_.Tick();
    }
    EXPECT_EQ(seen_.silent, 1);
    EXPECT_LE(reports, cable::kIdleReportsGiveUp + 300);
    EXPECT_FALSE(session_.Link().Connected());

    Release();
    Connect();
    ASSERT_TRUE(session_.Link().Connected());
    sim_->Unplug(path_);
    // The removal reaches the controller as a device change on this thread.
    for (int i = 0; i < 1000 && seen_.removed == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    EXPECT_EQ(seen_.removed, 1);
    EXPECT_FALSE(session_.Link().Connected());

    Release();
    Connect(std::make_shared<HidSimBackend>(), false);
    EXPECT_EQ(seen_.refused.size(), 1u);
    EXPECT_FALSE(session_.Link().Connected());
    // Reports handed over after the refusal record nothing.
    Send(testframes::kTestFrame);
    EXPECT_TRUE(seen_.rows.empty());
}

}  // namespace
