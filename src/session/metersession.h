#pragma once
// The road of a reading from the cable to a recorded row, in one object: the cable connection
// (requests, bursts joined into frames, the watchdog), the decode of each complete frame, the
// recording gates and counters, the append to the record table and the journal of the
// appended rows. Whoever wants to see the road subscribes to its signals: the window shows
// each decoded frame and follows the appended rows, the logger writes each row out, a
// benchmark or a fuzz target counts them. Nobody else decodes a cable's frame or appends a
// reading to the table.
//
//   MeterSession s;
//   s.SetTable(&table);                          // no table: frames are decoded, not recorded
//   s.Options().RepeatSuppression = true;
//   QObject::connect(&s, &MeterSession::RowAppended, ...);
//   s.Link().SetCable(device);
//   s.Link().Connect(cable::FeatureBufferForBaud(9600));
//   ... s.Tick() every 100 ms, s.SamplingTick() every second
//
// Every frame is offered to the gates at most once: decoding the held frame again (the
// serial line asks for it, an empty burst completes it again) shows it but never records it
// a second time.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/cableconnection.h"
#include "link/cablelink.h"
#include "meter/decoder.h"
#include "records/recorder.h"
#include "records/recordtable.h"

class RecordJournal;
class THidDevice;

class MeterSession : public QObject {
    Q_OBJECT
public:
    explicit MeterSession(QObject* parent = nullptr);
    ~MeterSession() override;
    MeterSession(const MeterSession&) = delete;
    MeterSession& operator=(const MeterSession&) = delete;

    // ---- the cable ----
    // The connection: choosing the cable, connecting, the single report steps. Its events
    // arrive as this object's signals.
    CableConnection& Link() { return *link_; }
    const CableConnection& Link() const { return *link_; }
    // The cable's burst and frame state, for those who show it.
    const cable::CableState& CableText() const { return cable_; }
    int32_t NoFrameTicks() const { return noFrameTicks_; }
    // One input report of the cable (its data handler calls this too).
    void HandleReport(uint8_t reportId, const uint8_t* data, uint16_t size);
    // One watchdog tick (every 100 ms).
    cable::WatchdogOutcome Tick();

    // ---- decoding ----
    void SetScale(const ScaleConstants& scale) { scale_ = scale; }
    const ScaleConstants& Scale() const { return scale_; }
    // The frame text held: the last frame the cable delivered or one put in.
    const std::string& FrameHex() const { return cable_.FrameHex; }
    // A frame from elsewhere (the built-in test frame, a replay): held as a new frame,
    // decoded, announced and offered to the gates.
    DecodeResult PutFrame(const std::string& frameHex);
    // The held frame decoded and announced again; offered to the gates only when it never was.
    DecodeResult DecodeHeldFrame();

    // ---- recording ----
    // The table rows go to (nullptr: readings are decoded, not recorded).
    void SetTable(RecordTable* table) { table_ = table; }
    RecordTable* Table() const { return table_; }
    // The journal each appended row is written to (nullptr: none).
    void SetJournal(RecordJournal* journal) { journal_ = journal; }
    RecordOptions& Options() { return options_; }
    const RecordOptions& Options() const { return options_; }
    // The counters of the gates.
    int32_t RecordNo = 1;
    int32_t RecordsAppended = 0;
    int32_t SampleCountdown = 0;
    std::string LastReadingKey;
    double RecallStamp = 0.0;
    RecordCounters Counters() { return {RecordNo, RecordsAppended, SampleCountdown, LastReadingKey, RecallStamp}; }
    // The moment a row is recorded at (default: now).
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // One second of the sampling timer.
    void SamplingTick() { ::SamplingTick(options_, SampleCountdown); }

    // The one place a reading becomes a row: the gates, the append, the journal, and the
    // announcement (RowAppended, ReadingNotRecorded or RecordingFailed). nullopt when the
    // reading could not be recorded (no or closed table, a bad sampling text).
    std::optional<GateResult> RecordReading(const Reading& reading);

    // Counts since the session began.
    uint64_t FramesDecoded() const { return framesDecoded_; }  // reached the reading
    uint64_t FramesFailed() const { return framesFailed_; }    // failed before the reading

signals:
    // A complete frame was decoded (result.Ok() false: it failed at result.FailedStep; the
    // steps before it are in result). Raised before the reading is offered to the gates.
    void FrameDecoded(const DecodeResult& result);
    // A complete frame failed before its reading was made: nothing recorded.
    void FrameFailed(const QString& error);
    // A row was appended: its index in the table, the row, the moment it was recorded at.
    void RowAppended(qint64 index, const RecordRow& row, const QDateTime& at);
    // A reading the gates held back (limit, sampling, repeat).
    void ReadingNotRecorded(GateResult why);
    // A reading that could not be recorded (closed table, bad sampling text).
    void RecordingFailed(const QString& reason);
    // The journal could not be written (the row is in the table).
    void JournalFailed(const QString& reason);
    // The meter has been silent for 3000 reports: the reading has stopped.
    void MeterSilent();
    // The cable in use went away: the reading has stopped.
    void CableRemoved();
    // The cable cannot be used (no access, in use, refused a report).
    void AccessRefused(const QString& reason);
    // The cable stopped working while listed (every read fails, or no reports at all).
    void CableDead(const QString& reason);
    // A report was to be sent but no cable is chosen.
    void NotConnected();
    // A line for the device log.
    void LogLine(const QString& line);
    // A burst ended (the frame text and its length changed).
    void BurstEnded(const cable::ReportOutcome& outcome);
    // An input report has been handled whole.
    void ReportHandled();

private:
    DecodeResult DecodeHeld();

    cable::CableState cable_;
    int32_t noFrameTicks_ = 0;
    std::unique_ptr<CableConnection> link_;
    ScaleConstants scale_;
    RecordTable* table_ = nullptr;
    RecordJournal* journal_ = nullptr;
    RecordOptions options_;
    std::function<QDateTime()> clock_;
    bool heldOffered_ = false;  // the held frame has been offered to the gates
    uint64_t framesDecoded_ = 0;
    uint64_t framesFailed_ = 0;
};
