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
// The link keeps its burst and frame state, the session the frame it holds and the gates'
// counters: whoever shows a field reads it here, and changes it only through the calls
// below (a new frame, a new numbering, a new countdown, a recall stamp).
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
    ~MeterSession() override;
    MeterSession(const MeterSession&) = delete;
    MeterSession& operator=(const MeterSession&) = delete;

    // ---- the cable ----
    // The connection: choosing the cable, connecting, the single report steps. Its events
    // arrive as this object's signals.
    CableConnection& Link() { return *link_; }
    const CableConnection& Link() const { return *link_; }
    // The cable's burst and frame state, for those who show it.
    const cable::CableState& CableText() const { return link_->State(); }
    // Watchdog ticks since the last frame was decoded.
    int32_t NoFrameTicks() const { return link_->NoFrameTicks(); }
    // One input report of the cable (its data handler calls this too).
    void HandleReport(uint8_t reportId, const uint8_t* data, uint16_t size);
    // One watchdog tick (every 100 ms).
    cable::WatchdogOutcome Tick();

    // ---- decoding ----
    void SetScale(const ScaleConstants& scale) { scale_ = scale; }
    const ScaleConstants& Scale() const { return scale_; }
    // The frame text held: the last frame the cable completed or one put in.
    const std::string& FrameHex() const { return held_; }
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
    // The counters of the gates: the number the next row gets, the rows appended since the
    // numbering began, the seconds left before sampling lets a reading through, the key of
    // the reading recorded last (repeat suppression), the recall time stamp.
    int32_t NextRecordNo() const { return recordNo_; }
    int32_t RowsRecorded() const { return rowsRecorded_; }
    int32_t SampleCountdown() const { return sampleCountdown_; }
    const std::string& LastReadingKey() const { return lastReadingKey_; }
    double RecallStamp() const { return recallStamp_; }
    // The next row is numbered no (a table opened or restored goes on after its last row).
    void SetNextRecordNo(int32_t no) { recordNo_ = no; }
    // Sampling starts again: the next reading passes after this many seconds.
    void SetSampleCountdown(int32_t seconds) { sampleCountdown_ = seconds; }
    // The stamp rows get while recall is on (a time of day, or a date-time in days).
    void SetRecallStamp(double stamp) { recallStamp_ = stamp; }
    // The last recorded reading is forgotten: an equal reading passes repeat suppression.
    void ForgetLastReading() { lastReadingKey_.clear(); }
    // The moment a row is recorded at (default: now).
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // One second of the sampling timer.
    void SamplingTick();
    // New: numbering and count start again (the key and the countdown stay).
    void ResetCounters();

    // The place a reading becomes a row: the gates, the append, the journal, and the
    // announcement (RowAppended, or ReadingNotRecorded). (RecordAtRecallStamp below is the same
    // without the gates, for the recall test.) A reading that cannot be recorded
    // (no or closed table: TableError, a bad sampling text: ConvertError) is announced by
    // RecordingFailed and the error thrown.
    GateResult RecordReading(const Reading& reading);
    // The recall test's row: the reading recorded at the recall stamp, past the gates,
    // numbered as the next row; announced and journalled as any other row. A reading that
    // cannot be recorded is announced by RecordingFailed and the error thrown.
    void RecordAtRecallStamp(const Reading& reading);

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
    void Wire();
    RecordCounters CounterVars() { return {recordNo_, rowsRecorded_, sampleCountdown_, lastReadingKey_, recallStamp_}; }
    // The append step of RecordReading and RecordAtRecallStamp: the clock read, the step run
    // on the table, its error announced and thrown; then a row appended is journalled and
    // announced. The step answers whether it appended row.
    template <typename Step>
    void Record(Step step);
    // A row is in the table: journalled and announced.
    void Appended(const RecordRow& row, const QDateTime& at);
    // Decodes the held frame; a recording error is put into error (cable path: announced only).
    DecodeResult DecodeHeld(std::exception_ptr& error);

    std::string held_;  // the frame held
    int32_t recordNo_ = 1;
    int32_t rowsRecorded_ = 0;
    int32_t sampleCountdown_ = 0;
    std::string lastReadingKey_;
    double recallStamp_ = 0.0;
    std::unique_ptr<CableConnection> link_;
    ScaleConstants scale_;
    RecordTable* table_ = nullptr;
    RecordJournal* journal_ = nullptr;
    RecordOptions options_;
    std::function<RecordOptions()> optionsSource_;
    std::function<QDateTime()> clock_;
    // The held frame has been offered to the gates. A new frame (HoldNewFrame, a frame the
    // cable's bursts changed) clears it; a decode of the held frame again leaves it.
    bool heldOffered_ = false;
    // A burst that brought bytes has changed the link's frame since it was last taken.
    bool linkFrameChanged_ = false;
    uint64_t framesDecoded_ = 0;
    uint64_t framesFailed_ = 0;
};
