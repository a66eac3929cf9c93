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
//
// The session keeps the road's state (burst and frame text, idle counts, the gates'
// counters) itself; a window that shows these fields may lend its own (the second
// constructor), and then reads them where it always did.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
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
    // The state kept in fields the caller shows (they must outlive the session).
    MeterSession(cable::CableVars cable, int32_t& noFrameTicks, RecordCounters counters, QObject* parent = nullptr);
    ~MeterSession() override;
    MeterSession(const MeterSession&) = delete;
    MeterSession& operator=(const MeterSession&) = delete;

    // ---- the cable ----
    // The connection: choosing the cable, connecting, the single report steps. Its events
    // arrive as this object's signals.
    CableConnection& Link() { return *link_; }
    const CableConnection& Link() const { return *link_; }
    // The cable's burst and frame state, for those who show it.
    const cable::CableVars& CableText() const { return cable_; }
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
    // A frame from elsewhere (the built-in test frame, a replay): held as a new frame, not yet
    // offered to the gates.
    void HoldNewFrame(const std::string& frameHex);
    // HoldNewFrame, then DecodeHeldFrame.
    DecodeResult PutFrame(const std::string& frameHex);
    // The held frame decoded and announced; offered to the gates only when it never was (a
    // frame text other than the one offered last counts as new). A recording error is
    // announced (RecordingFailed) and then thrown.
    DecodeResult DecodeHeldFrame();

    // ---- recording ----
    // The table rows go to (nullptr: readings are decoded, not recorded).
    void SetTable(RecordTable* table) { table_ = table; }
    RecordTable* Table() const { return table_; }
    // The journal each appended row is written to (nullptr: none).
    void SetJournal(RecordJournal* journal) { journal_ = journal; }
    // The gates' options. With a source set, they are taken from it for every reading (the
    // window's controls); otherwise they are these.
    RecordOptions& Options() { return options_; }
    const RecordOptions& Options() const { return options_; }
    void SetOptionsSource(std::function<RecordOptions()> source) { optionsSource_ = std::move(source); }
    // The counters of the gates.
    RecordCounters Counters() const { return counters_; }
    // The moment a row is recorded at (default: now).
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // One second of the sampling timer.
    void SamplingTick();
    // New: numbering and count start again (the key and the countdown stay).
    void ResetCounters();

    // The place a reading becomes a row: the gates, the append, the journal, and the
    // announcement (RowAppended, or ReadingNotRecorded). (RecordAtStamp below is the same
    // without the gates, for the recall test.) A reading that cannot be recorded
    // (no or closed table: TableError, a bad sampling text: ConvertError) is announced by
    // RecordingFailed and the error thrown.
    GateResult RecordReading(const Reading& reading);
    // The recall test's row: the reading recorded at the given stamp (a time of day), past
    // the gates, numbered as the next row; announced and journalled as any other row. A
    // reading that cannot be recorded is announced by RecordingFailed and the error thrown.
    void RecordAtStamp(const Reading& reading, double stamp);

    // Counts since the session began.
    uint64_t FramesDecoded() const { return framesDecoded_; }  // reached the reading
    uint64_t FramesFailed() const { return framesFailed_; }    // failed before the reading

signals:
    // A complete frame was decoded (result.Ok() false: it failed at result.FailedStep; the
    // steps before it are in result). Raised before the reading is offered to the gates.
    void FrameDecoded(const DecodeResult& result);
    // A complete frame failed before its reading was made: nothing recorded.
    void FrameFailed(const QString& error);
    // A decoded frame has been dealt with: its reading offered to the gates (or it had none,
    // or it was offered before). Not raised when recording the reading failed.
    void FrameDone(const DecodeResult& result);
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
    struct OwnState;
    MeterSession(std::unique_ptr<OwnState> own, QObject* parent);
    void Wire();
    // A row is in the table: journalled and announced.
    void Appended(const RecordRow& row, const QDateTime& at);
    // Decodes the held frame; a recording error is put into error (cable path: announced only).
    DecodeResult DecodeHeld(std::exception_ptr& error);

    struct OwnState {
        cable::CableState cable;
        int32_t noFrameTicks = 0;
        int32_t recordNo = 1;
        int32_t recordsAppended = 0;
        int32_t sampleCountdown = 0;
        std::string lastReadingKey;
        double recallStamp = 0.0;
    };
    std::unique_ptr<OwnState> own_;  // null when the state is lent
    cable::CableVars cable_;
    int32_t& noFrameTicks_;
    RecordCounters counters_;
    std::unique_ptr<CableConnection> link_;
    ScaleConstants scale_;
    RecordTable* table_ = nullptr;
    RecordJournal* journal_ = nullptr;
    RecordOptions options_;
    std::function<RecordOptions()> optionsSource_;
    std::function<QDateTime()> clock_;
    bool heldOffered_ = false;  // the held frame has been offered to the gates
    std::string offeredText_;   // the frame text offered last
    uint64_t framesDecoded_ = 0;
    uint64_t framesFailed_ = 0;
};
