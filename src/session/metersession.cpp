/*
 * Carries each cable frame through decoding into recording: Wire forwards the CableConnection's
 * events as signals and, on FrameReady, decides whether the link's frame is new before decoding
 * it. DecodeHeld decodes held_, counts successes and failures, and passes a reading to
 * RecordReading only while heldOffered_ is false, so a frame is offered to the gates at most once.
 * Record wraps each append step: it reads the clock, runs the step on the table, announces and
 * rethrows any error, then Appended journals the row and emits RowAppended. On the cable path a
 * recording error is captured and dropped after RecordingFailed, while DecodeHeldFrame rethrows
 * it.
 */
#include "session/metersession.h"

#include <exception>

#include "records/csvwriter.h"
#include "records/journal.h"

MeterSession::MeterSession(QObject* parent)
    : QObject(parent), recallStamp_(NowDateTime()), link_(std::make_unique<CableConnection>()) {
    Wire();
}

void MeterSession::Wire() {
    CableConnection::Events& on = link_->On;
    on.LogLine = [this](const QString& line) { emit LogLine(line); };
    on.BurstEnded = [this](const cable::ReportOutcome& out) {
        // A burst that brought bytes changed the link's frame; an empty burst end leaves it
        // as it was.
        if (out.newFrame || !out.burst.empty()) linkFrameChanged_ = true;
        emit BurstEnded(out);
    };
    on.FrameReady = [this] {
        // A frame the bursts changed is a new frame, not yet offered. The same frame
        // completed again by an empty burst was offered when it came; it is shown again.
        const std::string& frame = link_->State().FrameHex;
        // Three cases: bursts changed the frame, so it is held as new and not yet offered; a
        // different text with no burst change is held but marked offered, so it is shown and never
        // recorded; the same text again keeps heldOffered_ as it was.
        if (linkFrameChanged_) {
            held_ = frame;
            heldOffered_ = false;
            linkFrameChanged_ = false;
        } else if (held_ != frame) {
            held_ = frame;
            heldOffered_ = true;
        }
        // A recording error has been announced; the cable's reading goes on.
        std::exception_ptr error;
        // The captured error is dropped here, since Record has already emitted RecordingFailed for
        // it.
        DecodeHeld(error);
    };
    on.MeterSilent = [this] { emit MeterSilent(); };
    on.CableRemoved = [this] { emit CableRemoved(); };
    on.AccessRefused = [this](const QString& reason) { emit AccessRefused(reason); };
    on.CableDead = [this](const QString& reason) { emit CableDead(reason); };
    on.NotConnected = [this] { emit NotConnected(); };
    on.ReportHandled = [this] { emit ReportHandled(); };
}

MeterSession::~MeterSession() { link_->Close(); }

void MeterSession::HandleReport(uint8_t reportId, const uint8_t* data, uint16_t size) {
    link_->HandleReport(reportId, data, size);
}

cable::WatchdogOutcome MeterSession::Tick() { return link_->Tick(); }

void MeterSession::HoldNewFrame(const std::string& frameHex) {
    held_ = frameHex;
    heldOffered_ = false;
}

DecodeResult MeterSession::PutFrame(const std::string& frameHex) {
    HoldNewFrame(frameHex);
    return DecodeHeldFrame();
}

DecodeResult MeterSession::DecodeHeldFrame() {
    std::exception_ptr error;
    const DecodeResult r = DecodeHeld(error);
    if (error) std::rethrow_exception(error);
    return r;
}

DecodeResult MeterSession::DecodeHeld(std::exception_ptr& error) {
    // The link is told its frame was taken before decoding, whatever the decode's outcome.
    link_->FrameTaken();
    const DecodeResult r = DecodeFrame(held_, scale_);
    emit FrameDecoded(r);
    // A decode that does not reach step 17 counts as failed and skips both the gates and
    // FrameDone.
    if (!r.Reached(17)) {
        ++framesFailed_;
        emit FrameFailed(QString::fromStdString(r.Error));
    } else {
        ++framesDecoded_;
        // heldOffered_ is set before recording, so a record that throws still leaves the frame
        // offered and a repeated decode does not try it again.
        if (!heldOffered_) {
            heldOffered_ = true;
            try {
                RecordReading(ReadingFrom(r));
            } catch (...) {
                // On a recording error FrameDone is skipped; the result goes back with the error
                // for the caller to rethrow or drop.
                error = std::current_exception();
                return r;
            }
        }
    }
    emit FrameDone(r);
    return r;
}

// Uses the source's options when one is set, else the stored ones; options_ itself is not updated
// here.
void MeterSession::SamplingTick() {
    ::SamplingTick(optionsSource_ ? optionsSource_() : options_, sampleCountdown_);
}

void MeterSession::ResetCounters() {
    // Numbering restarts at 1 and the appended count at 0; the sample countdown and the last
    // reading key keep their values.
    recordNo_ = 1;
    rowsRecorded_ = 0;
}

template <typename Step>
void MeterSession::Record(Step step) {
    // A clock set through SetClock replaces the system time for the row's moment.
    const QDateTime at = clock_ ? clock_() : QDateTime::currentDateTime();
    RecordRow row;
    bool appended = false;
    try {
        // A missing table is thrown inside the try, so it is announced through RecordingFailed
        // like any error the step throws.
        if (!table_) throw TableError("no record table is open");
        appended = step(LocalDateTime(at), row);
    } catch (const std::exception& e) {
        emit RecordingFailed(QString::fromLocal8Bit(e.what()));
        throw;
    }
    // Only a step that reports an append leads to the journal and RowAppended; a reading the gates
    // held back touches neither.
    if (appended) Appended(row, at);
}

GateResult MeterSession::RecordReading(const Reading& reading) {
    // Options are read from the source before each reading, so controls changed between readings
    // apply to the next one.
    if (optionsSource_) options_ = optionsSource_();
    GateResult gate = GateResult::Appended;
    Record([&](double now, RecordRow& row) {
        RecordCounters counters = CounterVars();
        gate = OfferReading(*table_, reading, options_, counters, now, &row);
        return gate == GateResult::Appended;
    });
    // Reached only when Record returned normally; a thrown recording error skips this
    // announcement.
    if (gate != GateResult::Appended) emit ReadingNotRecorded(gate);
    return gate;
}

void MeterSession::RecordAtRecallStamp(const Reading& reading) {
    Record([&](double, RecordRow& row) {
        // The recall row is always appended, stamped with recallStamp_ and numbered recordNo_; the
        // clock's time passed to the step is ignored.
        AppendStampedRow(*table_, reading, recallStamp_, recordNo_, &row);
        return true;
    });
}

void MeterSession::Appended(const RecordRow& row, const QDateTime& at) {
    if (journal_) {
        // A journal failure is announced but not thrown: the row is already in the table and
        // RowAppended still follows.
        try {
            journal_->Append(row, LocalDateTime(at));
        } catch (const std::exception& e) {
            emit JournalFailed(QString::fromLocal8Bit(e.what()));
        }
    }
    // The appended row is the table's last, so its index is RowCount() - 1.
    emit RowAppended(qint64(table_->RowCount()) - 1, row, at);
}
