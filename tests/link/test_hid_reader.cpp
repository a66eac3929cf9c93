// The reader of a taken device: input reports and read errors handed to the GUI thread,
// starting and stopping, handlers that raise or stop their own reader, and a stress run of
// starting and stopping while reports keep arriving.
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "link/test_hid_support.h"

using namespace hidtest;

namespace {

// Adds the path of the one device TakeReading plugs, so a test can push reports and read errors to
// that device through sim.
class HidReaderTest : public HidFixture {
protected:
    // One readable device, taken, with the recorder's data and error handlers.
    THidDevice* TakeReading(int32_t sleepMs = 20) {
        // The device is plugged before the controller is made, and reports pushed on this path
        // reach the handler of Take(0).
        path = PlugQuiet();
        MakeController();
        // Tests that wait on several reader turns pass a shorter sleep, as the unplug test does
        // with 10.
        ctl->SetDevThreadSleepTime(sleepMs);
        ctl->SetOnDeviceDataError(THidDataErrorEvent(&rec, &Recorder::Error));
        THidDevice* d = Take(0);
        // Setting the data handler on a taken device starts its reader (see
        // NoReaderWithoutHandlerOrWhenNotTaken), so the error handler is set on the controller
        // before this.
        d->SetDataHandler(THidDataEvent(&rec, &Recorder::Data));
        return d;
    }
    std::string path;
};

TEST_F(HidReaderTest, ReportsReachTheHandlerWithIdFirstAndSizeOneLess) {
    THidDevice* d = TakeReading();
    ASSERT_NE(d->Reader(), nullptr);
    struct Case {
        const char* name;
        std::vector<uint8_t> wire;  // as read, report ID first
        std::optional<Report> delivered;
    };
    // The eleven-byte case shows the cut: after the ID 1 only eight bytes, 2 to 9, are handed
    // over, as many as the nine-byte report carries after its ID.
    const std::vector<Case> cases = {
        {"nine bytes", {0x00, 0xF3, 0x5A, 0x01, 0x02, 0, 0, 0, 0}, Report{0x00, {0xF3, 0x5A, 0x01, 0x02, 0, 0, 0, 0}}},
        {"zero bytes reach nobody", {}, std::nullopt},
        {"only the report ID", {0x07}, Report{0x07, {}}},
        {"numbered report", {0x02, 0xAA, 0xBB}, Report{0x02, {0xAA, 0xBB}}},
        {"longer than the input report is cut",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         Report{1, {2, 3, 4, 5, 6, 7, 8, 9}}},
    };
    // A case with no delivered report adds nothing, so the empty read must produce no call at all.
    std::vector<Report> expected;
    for (const Case& c : cases) {
        sim->PushReport(path, c.wire);
        if (c.delivered) expected.push_back(*c.delivered);
    }
    ASSERT_TRUE(PumpUntil([&] { return sim->PendingInput(path) == 0 && rec.reports.size() >= expected.size(); }));
    // The extra pause lets any stray or repeated delivery arrive before the list is compared.
    Pump(50);
    EXPECT_EQ(rec.reports, expected);
    EXPECT_TRUE(rec.errors.empty());
    delete d;
}

// Device 0 gets a handler without being taken and device 1 is taken without a handler; neither
// gets a reader until both hold.
TEST_F(HidReaderTest, NoReaderWithoutHandlerOrWhenNotTaken) {
    PlugQuiet();
    PlugQuiet();
    MakeController();
    ctl->Device(0)->SetDataHandler(THidDataEvent(&rec, &Recorder::Data));
    EXPECT_EQ(ctl->Device(0)->Reader(), nullptr) << "not taken";
    THidDevice* d = Take(1);
    EXPECT_EQ(d->Reader(), nullptr) << "no handler";
    d->SetDataHandler(THidDataEvent(&rec, &Recorder::Data));
    EXPECT_NE(d->Reader(), nullptr);
    delete d;
}

// Clearing the handler while a read is started must cancel that read exactly once.
TEST_F(HidReaderTest, ClearingTheHandlerStopsAWaitingReaderAndGivesUpItsRead) {
    THidDevice* d = TakeReading(20);
    ASSERT_TRUE(PumpUntil([&] { return sim->ReadsStarted(path) >= 1; }));
    d->SetDataHandler({});
    EXPECT_EQ(d->Reader(), nullptr);
    EXPECT_EQ(sim->Cancels(path), 1) << "the pending read is given up";
    sim->PushReport(path, {0, 1, 2});
    Pump(50);
    EXPECT_TRUE(rec.reports.empty());
    // The report stays queued, which shows no reader is left behind after the stop.
    EXPECT_EQ(sim->PendingInput(path), 1u) << "no reader took the report";
    // The read handle stays open for the next reader, which gets the report.
    d->SetDataHandler(THidDataEvent(&rec, &Recorder::Data));
    ASSERT_TRUE(PumpUntil([&] { return rec.reports.size() == 1; }));
    // The new reader uses the read handle still open, so the device is opened for reading only
    // once in all.
    EXPECT_EQ(sim->Openings(path, HidAccess::Read), 1);
    delete d;
}

// Errors and reports alternate; each goes to its own handler in order and the reader keeps reading
// after every error.
TEST_F(HidReaderTest, ReadErrorsReachTheErrorHandlerAndReadingGoesOn) {
    THidDevice* d = TakeReading();
    sim->PushReadError(path, EIO);
    sim->PushReport(path, {0, 0x31});
    sim->PushReadError(path, EPIPE);
    sim->PushReport(path, {0, 0x32});
    ASSERT_TRUE(PumpUntil([&] { return rec.reports.size() == 2; }));
    EXPECT_EQ(rec.errors, (std::vector<uint32_t>{EIO, EPIPE}));
    EXPECT_EQ(rec.reports, (std::vector<Report>{{0, {0x31}}, {0, {0x32}}}));
    delete d;
}

TEST_F(HidReaderTest, UnpluggedTakenDeviceReportsAReadErrorEachTurnUntilCleared) {
    THidDevice* d = TakeReading(10);
    ASSERT_TRUE(PumpUntil([&] { return sim->ReadsStarted(path) >= 1; }));
    sim->Unplug(path, false);
    ctl->DeviceChange();
    EXPECT_FALSE(d->Plugged());
    // Each turn of the reader after the unplug yields one ENODEV; waiting for four shows the
    // errors repeat rather than stopping the reader.
    ASSERT_TRUE(PumpUntil([&] { return rec.errors.size() >= 4; }));
    for (uint32_t e : rec.errors) EXPECT_EQ(e, static_cast<uint32_t>(ENODEV));
    EXPECT_TRUE(rec.reports.empty());
    d->SetDataHandler({});
    EXPECT_EQ(d->Reader(), nullptr);
    // The count is taken once the handler is cleared and must not grow over the next 60 ms.
    const std::size_t errors = rec.errors.size();
    Pump(60);
    EXPECT_EQ(rec.errors.size(), errors) << "no errors after the handler is cleared";
    delete d;
}

// Raises on the first report it sees.
struct RaisingHandler {
    // Records every report before throwing, so the count shows how many calls reached it.
    std::vector<Report> reports;
    void Data(THidDevice*, uint8_t id, const uint8_t* data, uint16_t size) {
        reports.push_back({id, std::vector<uint8_t>(data, data + size)});
        if (reports.size() == 1) throw std::runtime_error("handler failed");
    }
};

TEST_F(HidReaderTest, AHandlerThatRaisesEndsTheReadingUntilClearedAndSetAgain) {
    path = PlugQuiet();
    MakeController();
    ctl->SetDevThreadSleepTime(10);
    THidDevice* d = Take(0);
    RaisingHandler h;
    d->SetDataHandler(THidDataEvent(&h, &RaisingHandler::Data));
    sim->PushReport(path, {0, 1});
    // The throw on the first report ends the reader, which stays in place as finished.
    ASSERT_TRUE(PumpUntil([&] { return d->Reader() && d->Reader()->Finished(); }));
    sim->PushReport(path, {0, 2});
    Pump(60);
    EXPECT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(sim->PendingInput(path), 1u) << "the ended reader reads no more";

    // Setting a handler while the finished reader is still held starts no new reader.
    d->SetDataHandler(THidDataEvent(&h, &RaisingHandler::Data));  // set, not cleared
    Pump(60);
    EXPECT_EQ(h.reports.size(), 1u) << "the ended reader still blocks a new one";

    // Only clearing removes the finished reader; the next set then starts one that reads the
    // second report.
    d->SetDataHandler({});
    EXPECT_EQ(d->Reader(), nullptr);
    d->SetDataHandler(THidDataEvent(&h, &RaisingHandler::Data));
    ASSERT_TRUE(PumpUntil([&] { return h.reports.size() == 2; }));
    EXPECT_EQ(h.reports[1], (Report{0, {2}}));
    delete d;
}

// Stops the reading from inside its own hand-over: by clearing its handler, or by giving the
// device back (deleting it), as a window may do when a nested event loop runs a device change.
struct StoppingHandler {
    enum class How { ClearHandler, GiveBack };
    How how = How::ClearHandler;
    int calls = 0;
    // Whichever way it stops, the call count must stay at one, though two reports were pushed.
    void Data(THidDevice* d, uint8_t, const uint8_t*, uint16_t) {
        ++calls;
        if (how == How::ClearHandler)
            d->SetDataHandler({});
        else
            delete d;
    }
};

TEST_F(HidReaderTest, AHandlerMayStopItsOwnReader) {
    for (const auto how : {StoppingHandler::How::ClearHandler, StoppingHandler::How::GiveBack}) {
        // Each pass builds a fresh backend and controller (dropped again at the end), so the
        // second pass starts with one plugged device only.
        sim = std::make_shared<HidSimBackend>();
        path = PlugQuiet();
        MakeController();
        ctl->SetDevThreadSleepTime(10);
        THidDevice* d = Take(0);
        StoppingHandler h;
        h.how = how;
        d->SetDataHandler(THidDataEvent(&h, &StoppingHandler::Data));
        sim->PushReport(path, {0, 1});
        sim->PushReport(path, {0, 2});
        ASSERT_TRUE(PumpUntil([&] { return h.calls == 1; }));
        Pump(60);
        EXPECT_EQ(h.calls, 1);
        if (how == StoppingHandler::How::ClearHandler) {
            EXPECT_EQ(d->Reader(), nullptr);
            // The second report, still unread or already read ahead, goes to the next reader
            // once and only once.
            Recorder next;
            d->SetDataHandler(THidDataEvent(&next, &Recorder::Data));
            ASSERT_TRUE(PumpUntil([&] { return next.reports.size() >= 1; }));
            Pump(30);
            EXPECT_EQ(next.reports, (std::vector<Report>{{0, {2}}}));
            d->SetDataHandler({});
            delete d;
        } else {
            // Deleting the taken device inside the handler leaves it listed but no longer taken.
            ASSERT_EQ(ctl->DeviceCount(), 1);
            EXPECT_FALSE(ctl->Device(0)->Taken()) << "given back";
        }
        // Both ways of stopping must leave no handle to the device open.
        EXPECT_EQ(sim->OpenHandles(path), 0);
        ctl.reset();
    }
}

// Distinct report IDs and values per device show that no report crosses to the other device's
// handler.
TEST_F(HidReaderTest, TwoDevicesReadIndependently) {
    const std::string a = PlugQuiet(), b = PlugQuiet();
    MakeController();
    ctl->SetDevThreadSleepTime(10);
    Recorder ra, rb;
    THidDevice* da = Take(0);
    THidDevice* db = Take(1);
    da->SetDataHandler(THidDataEvent(&ra, &Recorder::Data));
    db->SetDataHandler(THidDataEvent(&rb, &Recorder::Data));
    for (uint8_t i = 0; i < 20; ++i) {
        sim->PushReport(a, {0, i});
        sim->PushReport(b, {1, static_cast<uint8_t>(100 + i)});
    }
    ASSERT_TRUE(PumpUntil([&] { return ra.reports.size() == 20 && rb.reports.size() == 20; }));
    for (uint8_t i = 0; i < 20; ++i) {
        EXPECT_EQ(ra.reports[i], (Report{0, {i}}));
        EXPECT_EQ(rb.reports[i], (Report{1, {static_cast<uint8_t>(100 + i)}}));
    }
    delete da;
    delete db;
}

// Reports keep arriving from another thread while the GUI thread starts and stops the reader
// over and over: every report reaches the handler exactly once, in order.
TEST_F(HidReaderTest, StartingAndStoppingWhileReportsArriveLosesAndRepeatsNothing) {
    path = PlugQuiet();
    MakeController();
    ctl->SetDevThreadSleepTime(10);
    THidDevice* d = Take(0);
    const THidDataEvent handler(&rec, &Recorder::Data);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> pushed{0};
    // The producer is the only thread that pushes, so the queue never holds more than eight
    // reports.
    std::thread producer([&] {
        uint32_t n = 0;
        while (!stop) {
            if (sim->PendingInput(path) < 8) {
                sim->PushReport(
                    path, {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)});
                // The count is raised only after the push, so pushed never counts a report that is
                // not queued.
                pushed = ++n;
            } else {
                std::this_thread::yield();
            }
        }
    });
    // Stops land before the first read, while a hand-over waits in the event loop, and right
    // after reports were handled.
    int stopsAfterReports = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        d->SetDataHandler(handler);
        // Even cycles wait up to 2000 ms for a new report before stopping; odd cycles divisible by
        // three sleep briefly instead.
        if (cycle % 2 == 0) {
            const std::size_t before = rec.reports.size();
            if (PumpUntil([&] { return rec.reports.size() > before; }, 2000)) ++stopsAfterReports;
        } else if (cycle % 3 == 0) {
            QThread::usleep(200);  // the reader is likely waiting in a hand-over now
        }
        d->SetDataHandler({});
        // Every seventh cycle runs the event loop while no reader exists, so queued hand-overs
        // from stopped readers run then.
        if (cycle % 7 == 0) QCoreApplication::processEvents();
    }
    stop = true;
    producer.join();
    d->SetDataHandler(handler);
    // After the producer has stopped, one last reader drains whatever is still queued.
    ASSERT_TRUE(PumpUntil([&] { return rec.reports.size() >= pushed; }, 60000));
    d->SetDataHandler({});
    ASSERT_EQ(rec.reports.size(), pushed.load());
    for (uint32_t i = 0; i < rec.reports.size(); ++i) {
        const auto& data = rec.reports[i].data;
        ASSERT_EQ(data.size(), 3u);
        // The three data bytes hold the sequence number lowest byte first: 0x2C, 0x01, 0x00 give
        // 300.
        const uint32_t n = data[0] | (data[1] << 8) | (data[2] << 16);
        ASSERT_EQ(n, i) << "report lost or repeated";
    }
    // There are 500 even cycles, and each must have seen a report before its stop.
    EXPECT_EQ(stopsAfterReports, 500) << "every other cycle saw reports before its stop";
    RecordProperty("reports", static_cast<int>(rec.reports.size()));
    delete d;
}

}  // namespace
