// Cost of the live display: one frame through LcdDisplay42 in the offscreen window with a
// record table of one million rows, next to the decoder alone and the gauge drawing; and the
// road itself: one frame's input reports through a meter session to its recorded row, on its
// own and with the window subscribed.
//
// "handler only" cases run with the window's updates disabled: no widget paints, not even the
// bar, whose setValue repaints at once (and with it every pending paint of the window). The
// paint a frame causes is measured on its own ("paint only": the time spent in the window's
// paint and update-request events, handler excluded) and together with the handler.
//
//   bench_meter [--rows N] [google-benchmark flags]
//   smoke run: bench_meter --rows 1000 --benchmark_min_time=0.01s
#include <benchmark/benchmark.h>

#include <QEvent>
#include <chrono>
#include <ctime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/application.h"
#include "gui/tfcomm.h"
#include "common/frames.h"
#include "link/cablelink.h"
#include "link/cableconnection.h"
#include "link/hidcontroller.h"
#include "support/hidsim_backend.h"
#include "meter/decoder.h"
#include "meter/meterframe.h"
#include "records/recordtable.h"
#include "records/recordtablemodel.h"
#include "records/datafiles.h"
#include "session/metersession.h"

namespace {
TFCOMM* gWindow = nullptr;

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The application object with a stopwatch on painting: the time spent delivering paint events
// and the top-level update requests that paint (a synchronous repaint sends one at once).
// Nested ones are counted once.
class BenchApplication : public Ms42kApplication {
public:
    using Ms42kApplication::Ms42kApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Paint && type != QEvent::UpdateRequest) || depth_ > 0)
            return Ms42kApplication::notify(receiver, event);
        ++depth_;
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadCpuSeconds();
        const bool done = Ms42kApplication::notify(receiver, event);
        paintSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        paintCpuSeconds += ThreadCpuSeconds() - c0;
        ++paintEvents;
        --depth_;
        return done;
    }
    double paintSeconds = 0;     // wall clock
    double paintCpuSeconds = 0;  // this thread's CPU time (steadier on a busy machine)
    long paintEvents = 0;

private:
    int depth_ = 0;
};
BenchApplication* gApp = nullptr;

// While it lives, no widget of the window paints (update and repaint do nothing); afterwards
// the window is repainted once, outside the measurement. The paints that happened meanwhile
// are counted, so a figure that says "handler only" can show that it is.
class NoPainting {
public:
    explicit NoPainting(benchmark::State& state) : state_(state) {
        QCoreApplication::processEvents();
        gWindow->setUpdatesEnabled(false);
        events_ = gApp->paintEvents;
    }
    ~NoPainting() {
        state_.counters["paints"] = double(gApp->paintEvents - events_);
        gWindow->setUpdatesEnabled(true);
        QCoreApplication::processEvents();
    }

private:
    benchmark::State& state_;
    long events_ = 0;
};

std::string WaveFrame() {
    FrameContent c;
    c.wave.resize(320);
    for (int i = 0; i < 320; ++i) c.wave[size_t(i)] = uint8_t((i * 7) % 256);
    return EncodeFrame(c);
}

// Frames that differ from one another, so repeat suppression never drops one.
std::vector<std::string> ReadingFrames() {
    std::vector<std::string> frames;
    for (int i = 0; i < 100; ++i) {
        FrameContent c;
        char text[8];
        std::snprintf(text, sizeof text, "%02d.%02d", i % 40, (i * 37) % 100);
        c.display = text;
        frames.push_back(EncodeFrame(c));
    }
    return frames;
}

void BM_DecodeFrame(benchmark::State& state) {
    const std::string frame = kTestFrameHex;
    for (auto _ : state) benchmark::DoNotOptimize(DecodeFrame(frame));
}
BENCHMARK(BM_DecodeFrame);

void BM_DecodeWaveFrame(benchmark::State& state) {
    const std::string frame = WaveFrame();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeFrame(frame));
}
BENCHMARK(BM_DecodeWaveFrame);

void BM_LcdDisplay42_Reading(benchmark::State& state) {
    const std::vector<std::string> frames = ReadingFrames();
    const NoPainting noPainting(state);
    size_t i = 0;
    for (auto _ : state) {
        gWindow->Session->HoldNewFrame(frames[i++ % frames.size()]);
        gWindow->LcdDisplay42();
    }
    state.counters["rows"] = double(gWindow->T22GDB->RowCount());
}
BENCHMARK(BM_LcdDisplay42_Reading)->Name("LcdDisplay42/reading, handler only")->Unit(benchmark::kMicrosecond);

// The same frames with the record limit reached: the pass without appending a row.
void BM_LcdDisplay42_LimitReached(benchmark::State& state) {
    const std::vector<std::string> frames = ReadingFrames();
    const NoPainting noPainting(state);
    const int32_t limit = gWindow->State.RecordLimit;
    gWindow->State.RecordLimit = 0;
    size_t i = 0;
    for (auto _ : state) {
        gWindow->Session->HoldNewFrame(frames[i++ % frames.size()]);
        gWindow->LcdDisplay42();
    }
    gWindow->State.RecordLimit = limit;
}
BENCHMARK(BM_LcdDisplay42_LimitReached)
    ->Name("LcdDisplay42/limit reached, handler only")
    ->Unit(benchmark::kMicrosecond);

void BM_LcdDisplay42_Waveform(benchmark::State& state) {
    const std::string frame = WaveFrame();
    const NoPainting noPainting(state);
    for (auto _ : state) {
        gWindow->Session->HoldNewFrame(frame);
        gWindow->LcdDisplay42();
    }
    state.counters["rows"] = double(gWindow->T22GDB->RowCount());
}
BENCHMARK(BM_LcdDisplay42_Waveform)->Name("LcdDisplay42/waveform, handler only")->Unit(benchmark::kMicrosecond);

// One frame including the repaint it causes (LCD, gauge, bar, grid, chart): the event loop
// runs after each frame, so the grid's row announcement and its paint are counted.
void BM_LcdDisplay42_WithRepaint(benchmark::State& state) {
    const std::vector<std::string> frames = ReadingFrames();
    size_t i = 0;
    for (auto _ : state) {
        gWindow->Session->HoldNewFrame(frames[i++ % frames.size()]);
        gWindow->LcdDisplay42();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_LcdDisplay42_WithRepaint)
    ->Name("LcdDisplay42/reading with paint")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The paint alone: the same frames, each followed by the event loop as in the case above, but
// only the time spent painting is counted (the bar's synchronous repaint inside the handler
// and the paints that the event loop runs after it).
void BM_LcdDisplay42_PaintOnly(benchmark::State& state) {
    const std::vector<std::string> frames = ReadingFrames();
    QCoreApplication::processEvents();
    size_t i = 0;
    long events = 0;
    const double cpuBefore = gApp->paintCpuSeconds;
    for (auto _ : state) {
        const double before = gApp->paintSeconds;
        const long eventsBefore = gApp->paintEvents;
        gWindow->Session->HoldNewFrame(frames[i++ % frames.size()]);
        gWindow->LcdDisplay42();
        QCoreApplication::processEvents();
        state.SetIterationTime(gApp->paintSeconds - before);
        events += gApp->paintEvents - eventsBefore;
    }
    state.counters["paint events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
    state.counters["paint cpu us"] =
        benchmark::Counter((gApp->paintCpuSeconds - cpuBefore) * 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LcdDisplay42_PaintOnly)
    ->Name("LcdDisplay42/reading, paint only")
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// The window's scripted cable (the only controller of the program is the window's), lent to
// a session and connected by it while this lives: what a frame's reports cost on their way to
// a row is measured by handing them to the session directly.
class LentCable {
public:
    explicit LentCable(MeterSession& session) : session_(session) {
        if (!gWindow->PickSelectedDevice()) return;  // the cable of the window's device list
        gWindow->UsbLink->Disconnect();
        THidDevice* cable = gWindow->SelectedDevice;
        if (&session_ != gWindow->Session.get()) {
            gWindow->UsbLink->SetCable(nullptr);
            session_.Link().SetCable(cable);
        }
        ok_ = session_.Link().Connect(cable::FeatureBufferForBaud(9600));
    }
    ~LentCable() {
        session_.Link().Disconnect();
        if (&session_ != gWindow->Session.get()) {
            session_.Link().SetCable(nullptr);
            gWindow->UsbLink->SetCable(gWindow->SelectedDevice);
        }
    }
    bool Ok() const { return ok_; }

private:
    MeterSession& session_;
    bool ok_ = false;
};

// The input reports of each reading frame, as the cable delivers them (7 meter bytes a report).
std::vector<std::vector<std::vector<uint8_t>>> FrameReports() {
    std::vector<std::vector<std::vector<uint8_t>>> all;
    for (const std::string& f : ReadingFrames()) {
        const std::vector<uint8_t> bytes = testframes::FrameBytes(f);
        all.push_back(testframes::BurstReports(bytes, 0, bytes.size(), 9));
    }
    return all;
}

template <class Feed>
void FeedFrames(benchmark::State& state, MeterSession& session, Feed feed) {
    const auto frames = FrameReports();
    uint64_t rows = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &session, &MeterSession::RowAppended, [&rows](qint64, const RecordRow&, const QDateTime&) { ++rows; });
    size_t i = 0;
    for (auto _ : state)
        for (const auto& r : frames[i++ % frames.size()]) feed(r);
    QObject::disconnect(counting);
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}

void BM_SessionFrame(benchmark::State& state) {
    QTemporaryDir dir;
    RecordTable table;
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("Ms35fdb.DB")).toStdString();
    WriteEmptyRecordTable(path);
    table.Open(path);
    MeterSession session;
    session.SetTable(&table);
    session.Options().RecordLimit = 100000000;
    LentCable cable(session);
    if (!cable.Ok()) {
        state.SkipWithError("the scripted cable cannot be connected");
        return;
    }
    FeedFrames(state, session, [&](const std::vector<uint8_t>& r) {
        session.HandleReport(r[0], r.data() + 1, uint16_t(r.size() - 1));
    });
}
BENCHMARK(BM_SessionFrame)->Name("MeterSession/frame from reports to row, no window")->Unit(benchmark::kMicrosecond);

void BM_SessionFrameWindow(benchmark::State& state) {
    const NoPainting noPainting(state);
    LentCable cable(*gWindow->Session);
    if (!cable.Ok()) {
        state.SkipWithError("the scripted cable cannot be connected");
        return;
    }
    FeedFrames(state, *gWindow->Session, [&](const std::vector<uint8_t>& r) {
        gWindow->HidDataHandler(nullptr, r[0], r.data() + 1, uint16_t(r.size() - 1));
    });
}
BENCHMARK(BM_SessionFrameWindow)
    ->Name("MeterSession/frame from reports to row, window subscribed, handler only")
    ->Unit(benchmark::kMicrosecond);

void BM_KDrun(benchmark::State& state) {
    const NoPainting noPainting(state);
    int p = 0;
    for (auto _ : state) gWindow->KDrun(300 + (p++ % 200));
}
BENCHMARK(BM_KDrun)->Name("KDrun, handler only")->Unit(benchmark::kMicrosecond);

void BM_KDsetup(benchmark::State& state) {
    const NoPainting noPainting(state);
    for (auto _ : state) gWindow->KDsetup();
}
BENCHMARK(BM_KDsetup)->Name("KDsetup, handler only")->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    long rows = 1000000;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::atol(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restc = int(rest.size());
    BenchApplication app(argc, argv);
    gApp = &app;
    Ui::ShowMessage = [](const QString& t) { std::fprintf(stderr, "message: %s\n", qPrintable(t)); };
    Ui::ShowError = [](const QString& t) { std::fprintf(stderr, "error: %s\n", qPrintable(t)); };

    QTemporaryDir dir;
    // The shipped empty table of the source tree (its data folder).
    const QString source = QStringLiteral(MS42K_SOURCE_DIR "/data/Ms35fdb.DB");
    if (!QFile::copy(source, dir.filePath(QStringLiteral("Ms35fdb.DB")))) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(source));
        return 1;
    }
    QDir::setCurrent(dir.path());
    AppOptions options;
    options.dataDir = dir.path().toStdString();
    // The cable is a scripted one: the road's benchmarks hand its reports over themselves.
    auto sim = std::make_shared<HidSimBackend>();
    sim->Plug(HidSimDeviceProfile{}, false);
    options.hidBackend = sim;
    TFCOMM window(options);
    window.show();
    QCoreApplication::processEvents();
    gWindow = &window;

    // The table filled as a long recording would leave it.
    RecordRow row;
    row.DcAc = "DC";
    row.Unit = " V";
    for (long i = 0; i < rows; ++i) {
        row.No = int32_t(i + 1);
        row.Time = 46000.0 + double(i) / 86400.0;
        row.Value = std::to_string(i % 4000);
        row.Nval = float(i % 4000);
        window.T22GDB->Append(row);
    }
    // The grid's model, reached by its name as every outside caller does.
    auto* model = window.findChild<RecordTableModel*>(QStringLiteral("Data1"));
    if (!model) {
        std::fprintf(stderr, "the window has no grid model Data1\n");
        return 1;
    }
    model->Refresh();
    window.Session->SetNextRecordNo(int32_t(rows + 1));
    window.State.RecordLimit = 10000000;
    QCoreApplication::processEvents();
    std::fprintf(stderr, "record table: %zu rows\n", window.T22GDB->RowCount());

    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "record table after the run: %zu rows\n", window.T22GDB->RowCount());
    return 0;
}
