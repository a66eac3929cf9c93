// ms42k log: the headless logger. It finds and takes the cable and lets a meter session drive
// it as the window does (feature report, request, bursts joined into frames, the next request
// after each frame, the watchdog, the decode, the recording gates); it subscribes to the
// session and hands each recorded row to its output as it is recorded (cli/logsink.h).
//
//   ms42k log [--simulate | --frames FILE] [--count N] [--time SECONDS] [--limit N]
//             [--interval SECONDS] [--repeat] [--format text|csv|db|influx] [--out FILE]
//             [--rotate daily|SIZE] [--mqtt URL [--mqtt-user ...]]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "chart/stats.h"
#include "cli/logoptions.h"
#include "cli/logsink.h"
#include "cli/mqttpublisher.h"
#include "cli/processedge.h"
#include "link/cableconnection.h"
#include "link/cablelink.h"
#include "link/hidcontroller.h"
#include "link/simcable_backend.h"
#include "meter/decoder.h"
#include "meter/segmentsymbols.h"
#include "records/csvwriter.h"
#include "records/datafiles.h"
#include "records/recorder.h"
#include "records/recordtable.h"
#include "session/metersession.h"

namespace {

// Pace of the replayed cable's reports without meter data.
constexpr int kReplayIdleIntervalUs = 500;

// Why the output file cannot be written, or nothing when it can be tried.
std::optional<std::string> OutputProblem(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (info.isDir()) return path + " is a folder";
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir()) return "the folder of " + path + " does not exist";
    if (!folder.isWritable()) return "the folder of " + path + " is not writable";
    if (info.exists() && !info.isWritable()) return path + " is not writable";
    return std::nullopt;
}

// The cable's side: the meter session the window uses, with the logger's own output.
class CableLogger {
public:
    CableLogger(THidDeviceController& ctl, const LogOptions& o, RecordTable& table) : ctl_(ctl), opt_(o) {
        session_.SetTable(&table);
        RecordOptions& ro = session_.Options();
        ro.RecordLimit = o.limit;
        ro.SamplingOn = o.interval.has_value();
        ro.SamplingText = o.interval ? std::to_string(*o.interval) : "10";
        ro.RepeatSuppression = o.repeat;
        QObject::connect(&session_, &MeterSession::FrameDecoded, [this](const DecodeResult& r) { Decoded(r); });
        QObject::connect(&session_, &MeterSession::FrameFailed, [this](const QString& error) {
            // The window logs such a frame and goes on; so does the logger.
            std::fprintf(stderr, "\nms42k log: frame not recorded: %s\n", error.toLocal8Bit().constData());
        });
        QObject::connect(&session_, &MeterSession::RecordingFailed, [](const QString& why) {
            // Recording failed for this reading: said once per frame, reading goes on.
            std::fprintf(stderr, "\nms42k log: reading not recorded: %s\n", why.toLocal8Bit().constData());
        });
        QObject::connect(&session_, &MeterSession::MeterSilent, [this] { Finish(cable::kMeterSilentMessage, 1); });
        QObject::connect(&session_, &MeterSession::CableRemoved,
                         [this] { Finish("the USB interface cable was removed", 1); });
        QObject::connect(&session_, &MeterSession::CableDead,
                         [this](const QString& why) { Finish(why.toStdString(), 1); });
        QObject::connect(&session_, &MeterSession::ReportHandled, [this] {
            ++handled_;
            if (!done_ && ReplayFinished()) Finish({}, 0);
        });
    }
    ~CableLogger() { Release(); }

    // Finds, takes and connects the cable; false (with the reason) when there is none to read.
    // With --device the cable of that id; otherwise the first cable, in the list's order, that
    // no other program holds. The choice is said on standard error.
    bool Take(std::string& why) {
        std::vector<cable::ListedDevice> list;
        std::vector<int32_t> positions;  // each entry's position in the controller's list
        ctl_.SetOnEnumerate(THidEnumerateEvent::Bind(this, [&](THidDevice* d, int32_t i) {
            positions.push_back(i);
            const HIDD_ATTRIBUTES a = d->HiddAttributes();
            list.push_back({cable::DeviceDisplayName(d->ProductText(), d->SerialText(), a.VendorID, a.ProductID),
                            QString::fromStdString(d->DeviceInfo().DevicePath), d->SerialText()});
            return true;
        }));
        ctl_.EnumerateDevices();
        ctl_.SetOnEnumerate({});
        const QString wanted = QString::fromStdString(opt_.device);
        const std::vector<int> candidates = cable::CableCandidates(list, wanted);
        if (candidates.empty()) {
            why = wanted.isEmpty() ? "no USB interface cable found (no HID device named \"" +
                                         std::string(cable::kProductName) + "\" without a serial number)"
                                   : "no HID device with the id " + opt_.device + " (ms42k scan lists the ids)";
            return false;
        }
        for (const int c : candidates) {
            if (TakeOne(positions[size_t(c)], why)) {
                const QString id = cable::DeviceId(list[size_t(c)].node, list[size_t(c)].serial);
                std::fprintf(stderr, "ms42k log: reading the cable %s\n", id.toLocal8Bit().constData());
                return true;
            }
        }
        return false;
    }

    // Takes and connects the device at position index; false with the reason when it cannot
    // be read.
    bool TakeOne(int32_t index, std::string& why) {
        if (!ctl_.TakeByIndex(index, device_) || !device_) {
            why = "the USB interface cable is in use";
            return false;
        }
        ctl_.SetOnRemoval(THidPlugEvent::Bind(this, [this](THidDevice* d) { session_.Link().DeviceRemoved(d); }));
        device_->SetDataErrorHandler(THidDataErrorEvent::Bind(this, [this](THidDevice*, uint32_t error) {
            std::fprintf(stderr, "\nms42k log: %s\n",
                         cable::ReadErrorLine(cable::SystemErrorText(error), error).toLocal8Bit().constData());
            session_.Link().ReadFailed(error);
        }));
        session_.Link().SetCable(device_);
        if (!session_.Link().Connect(cable::FeatureBufferForBaud(9600))) {
            why = "the USB interface cable cannot be used: " + session_.Link().RefusalReason().toStdString();
            session_.Link().SetCable(nullptr);
            THidDevice* d = device_;
            device_ = nullptr;
            delete d;  // gives the device back
            return false;
        }
        return true;
    }

    // One watchdog tick (every 100 ms).
    void Tick() {
        if (done_) return;
        if (ReplayFinished()) {
            Finish({}, 0);
            return;
        }
        session_.Tick();
    }
    void SamplingTick() { session_.SamplingTick(); }

    // Stops reading; the event loop ends with the given status.
    void Finish(const std::string& why, int status) {
        if (done_) return;
        done_ = true;
        why_ = why;
        status_ = status;
        session_.Link().Disconnect();
        QCoreApplication::exit(status);
    }
    void Release() {
        session_.Link().Close();
        if (!device_) return;
        THidDevice* d = device_;
        device_ = nullptr;
        delete d;  // stops the reader and gives the device back
    }

    void SetReplay(SimCableBackend* sim) { replay_ = sim; }
    void PrintProgress(bool final, int64_t elapsedMs) {
        const bool tty = processedge::IsTerminal(processedge::Stream::Error);
        if (!tty && !final) return;
        std::fprintf(stderr, "%sms42k log: %s", tty ? "\r\033[K" : "",
                     ProgressText(decoded_, session_.RowsRecorded(), elapsedMs, last_).c_str());
        if (final) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    uint64_t Decoded() const { return decoded_; }
    int Status() const { return status_; }
    const std::string& Why() const { return why_; }
    int32_t RowsRecorded() const { return session_.RowsRecorded(); }
    uint64_t FailedFrames() const { return session_.FramesFailed(); }
    // The id of the cable read: its device node, or "simulated".
    std::string DeviceId(bool simulated) const {
        if (simulated) return "simulated";
        // The id ms42k scan lists for the cable (node, and serial number where it has one).
        return device_ ? cable::DeviceId(QString::fromStdString(device_->DeviceInfo().DevicePath), device_->SerialText())
                             .toStdString()
                       : std::string();
    }
    // The road the logger's output subscribes to.
    MeterSession& Session() { return session_; }

private:
    // A replay is over when the meter has sent its last frame and every report the cable
    // put out has been handled here.
    bool ReplayFinished() const { return replay_ && replay_->ReplayDone() && handled_ == replay_->Stats().reportsSent; }

    // A frame decoded by the session: counted and shown on the progress line when it gave a
    // reading (the session records it).
    void Decoded(const DecodeResult& r) {
        if (!r.Reached(17)) return;
        ++decoded_;
        last_ = (r.ValueText + " " + SegmentText(r.SymbolText).toStdString() + " " + r.AcDcText + " " + r.AutoText);
        if (opt_.count && decoded_ >= uint64_t(*opt_.count)) Finish({}, 0);
    }

    THidDeviceController& ctl_;
    LogOptions opt_;
    MeterSession session_;
    THidDevice* device_ = nullptr;
    SimCableBackend* replay_ = nullptr;
    bool done_ = false;
    int status_ = 0;
    std::string why_;
    std::string last_;
    uint64_t decoded_ = 0;
    uint64_t handled_ = 0;
};

// The statistics of the run's rows per unit group, as `ms42k stats` prints them, on standard
// error (standard output may carry the rows).
void PrintRunStatistics(const LogSink& sink) {
    if (sink.RowsRecorded() == 0) return;
    const std::string text = StatsText(sink.Statistics());
    std::fprintf(stderr, "ms42k log: statistics of the %llu recorded rows:\n",
                 static_cast<unsigned long long>(sink.RowsRecorded()));
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::fprintf(stderr, "ms42k log: %s\n", text.substr(from, end - from).c_str());
        from = end + 1;
    }
    std::fflush(stderr);
}

// An empty record table in a folder of its own, open for recording. Once open (its rows are
// in memory), the file and the folder go: a killed logger leaves nothing behind.
void OpenEmptyTable(RecordTable& table, QTemporaryDir& dir) {
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("Ms35fdb.DB")).toStdString();
    WriteEmptyRecordTable(path);
    table.Open(path);
    dir.remove();
}

// One message of the logger on standard error, on a line of its own (the progress line, if
// any, is cleared first and drawn again at its next update).
void Say(const std::string& text) {
    std::fprintf(stderr, "%sms42k log: %s\n", processedge::IsTerminal(processedge::Stream::Error) ? "\r\033[K" : "",
                 text.c_str());
    std::fflush(stderr);
}

std::string SecondsText(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", s);
    return b;
}

}  // namespace

int CmdLog(const CliArgs& args) {
    LogOptions o;
    if (const int status = ParseLogArgs(args, o); status >= 0) return status;
    if (!o.out.empty()) {
        if (auto problem = OutputProblem(o.out)) {
            std::fprintf(stderr, "ms42k log: cannot write the output: %s\n", problem->c_str());
            return 1;
        }
    }

    // The hand-over of the cable's reader needs an event loop.
    const auto ownApp = SubcommandApplication();

    std::shared_ptr<HidBackend> backend;
    SimCableBackend* sim = nullptr;
    if (!o.framesFile.empty()) {
        QString error;
        auto frames = SimMeter::LoadHexLines(QString::fromStdString(o.framesFile), &error);
        if (!frames) {
            std::fprintf(stderr, "ms42k log: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        // Replayed as fast as the watchdog allows: reports with meter data at once, reports
        // without at a pace that keeps their number between two checks of the watchdog (every
        // 300 ms) well below 3000, so that a spoilt frame in the file is answered by a
        // repeated request instead of ending the run.
        SimCableOptions so;
        so.reportIntervalUs = 0;
        so.idleIntervalUs = kReplayIdleIntervalUs;
        so.answerDelayReports = 2;
        auto s = std::make_shared<SimCableBackend>(so);
        s->SetReplay(std::move(*frames));
        sim = s.get();
        backend = s;
    } else if (o.simulate) {
        backend = std::make_shared<SimCableBackend>();
    }

    QTemporaryDir tableDir;
    RecordTable table;
    try {
        if (!tableDir.isValid()) throw TableError("no temporary folder for the record table");
        OpenEmptyTable(table, tableDir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ms42k log: %s\n", e.what());
        return 1;
    }

    int status = 0;
    std::string why;
    uint64_t decoded = 0;
    int sinkStatus = 0;
    {
        THidDeviceController ctl(nullptr, backend);
        CableLogger logger(ctl, o, table);
        std::string notFound;
        if (!logger.Take(notFound)) {
            std::fprintf(stderr, "ms42k log: %s\n", notFound.c_str());
            return 1;
        }
        logger.SetReplay(sim);

        o.deviceId = logger.DeviceId(backend != nullptr);
        // The broker's publisher beside the output: each recorded row is spooled and published.
        std::unique_ptr<MqttPublisher> mqtt;
        if (o.mqtt) {
            std::string problem;
            mqtt = OpenLogPublisher(o, Say, problem);
            if (!mqtt) {
                std::fprintf(stderr, "ms42k log: %s\n", problem.c_str());
                return 1;
            }
        }

        // The output is made once the cable is there: each recorded row goes out at once.
        LogSink sink(o, table, Say);
        if (mqtt) sink.OnRow = [&](const CsvRow& row) { mqtt->RowRecorded(row); };
        if (std::string problem; !sink.Open(problem)) {
            std::fprintf(stderr, "ms42k log: %s\n", problem.c_str());
            return 1;
        }
        QObject::connect(&logger.Session(), &MeterSession::RowAppended,
                         [&](qint64, const RecordRow&, const QDateTime& at) { sink.RowRecorded(at); });
        QObject::connect(&logger.Session(), &MeterSession::ReadingNotRecorded, [&](GateResult gate) {
            if (gate == GateResult::LimitReached && o.limitGiven)
                logger.Finish("the record limit of " + std::to_string(o.limit) + " rows is reached; the run ends", 0);
        });

        // Ctrl+C, SIGTERM and SIGHUP end the run in good order; a reader that goes away (a pipe
        // into head) is seen as a failed write, not a signal. The signals stay caught until the
        // end of this block: whatever ended the run, what was recorded is written below, and a
        // second signal does not cut the last writes short.
        const processedge::StopSignals stops;

        // Rows on a terminal's standard output and the progress line would run into each other.
        const bool liveProgress = !(o.out.empty() && processedge::IsTerminal(processedge::Stream::Output));
        QElapsedTimer clock;
        clock.start();
        QTimer watchdog, sampling, progress, signalPoll, outputTick, timeLimit;
        QObject::connect(&watchdog, &QTimer::timeout, [&] { logger.Tick(); });
        QObject::connect(&sampling, &QTimer::timeout, [&] { logger.SamplingTick(); });
        QObject::connect(&progress, &QTimer::timeout, [&] { logger.PrintProgress(false, clock.elapsed()); });
        QObject::connect(&signalPoll, &QTimer::timeout, [&] {
            if (stops.Caught()) logger.Finish({}, 0);
            if (sink.ReaderGone()) logger.Finish("standard output was closed by its reader; the run ends", 0);
        });
        QObject::connect(&outputTick, &QTimer::timeout, [&] { sink.Tick(); });
        QTimer mqttPoll;
        if (mqtt) {
            QObject::connect(&mqttPoll, &QTimer::timeout, [&] { mqtt->Poll(); });
            mqttPoll.start(20);
        }
        QObject::connect(&timeLimit, &QTimer::timeout, [&] {
            logger.Finish("the --time of " + SecondsText(*o.timeSeconds) + " s is over; the run ends", 0);
        });
        watchdog.start(100);
        sampling.start(1000);
        if (liveProgress) progress.start(250);
        signalPoll.start(50);
        outputTick.start(1000);
        if (o.timeSeconds) {
            timeLimit.setSingleShot(true);
            timeLimit.setTimerType(Qt::PreciseTimer);
            timeLimit.start(int(std::min(*o.timeSeconds * 1000.0, double(INT32_MAX))));
        }

        QCoreApplication::exec();

        watchdog.stop();
        sampling.stop();
        progress.stop();
        signalPoll.stop();
        outputTick.stop();
        timeLimit.stop();
        mqttPoll.stop();
        logger.Finish(logger.Why(), logger.Status());
        logger.Release();
        logger.PrintProgress(true, clock.elapsed());
        status = logger.Status();
        why = logger.Why();
        decoded = logger.Decoded();
        if (const int sig = stops.Caught()) Say(std::string("stopped by ") + processedge::StopSignalName(sig));
        if (!why.empty()) Say(why);

        // Whatever ended the run, what was recorded is written.
        sinkStatus = sink.Finish(decoded);
        // The broker gets up to 10 s for what waits; the rest stays in the spool.
        if (mqtt) mqtt->Finish(10000);
        PrintRunStatistics(sink);
    }
    return status != 0 ? status : sinkStatus;
}
