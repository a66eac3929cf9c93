#include "session/metersession.h"

#include <exception>

#include "records/csvwriter.h"
#include "records/journal.h"

MeterSession::MeterSession(QObject* parent)
    : QObject(parent), link_(std::make_unique<CableConnection>(cable_.Vars(), noFrameTicks_)) {
    RecallStamp = NowDateTime();
    CableConnection::Events& on = link_->On;
    on.LogLine = [this](const QString& line) { emit LogLine(line); };
    on.BurstEnded = [this](const cable::ReportOutcome& out) {
        // A burst that brought bytes changed the frame text: what it holds now is a frame
        // not yet offered. An empty burst end leaves the frame as it was (and offered).
        if (out.newFrame || !out.burst.empty()) heldOffered_ = false;
        emit BurstEnded(out);
    };
    on.FrameReady = [this] { DecodeHeld(); };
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

DecodeResult MeterSession::PutFrame(const std::string& frameHex) {
    cable_.FrameHex = frameHex;
    heldOffered_ = false;
    return DecodeHeld();
}

DecodeResult MeterSession::DecodeHeldFrame() { return DecodeHeld(); }

DecodeResult MeterSession::DecodeHeld() {
    noFrameTicks_ = 0;
    const DecodeResult r = DecodeFrame(cable_.FrameHex, scale_);
    emit FrameDecoded(r);
    if (!r.Reached(17)) {
        ++framesFailed_;
        emit FrameFailed(QString::fromStdString(r.Error));
        return r;
    }
    ++framesDecoded_;
    if (!heldOffered_) {
        heldOffered_ = true;
        RecordReading(ReadingFrom(r));
    }
    return r;
}

std::optional<GateResult> MeterSession::RecordReading(const Reading& reading) {
    if (!table_) {
        emit RecordingFailed(QStringLiteral("no record table is open"));
        return std::nullopt;
    }
    const QDateTime at = clock_ ? clock_() : QDateTime::currentDateTime();
    const double now = LocalDateTime(at);
    RecordRow row;
    GateResult gate;
    try {
        gate = OfferReading(*table_, reading, options_, Counters(), now, &row);
    } catch (const std::exception& e) {
        emit RecordingFailed(QString::fromLocal8Bit(e.what()));
        return std::nullopt;
    }
    if (gate != GateResult::Appended) {
        emit ReadingNotRecorded(gate);
        return gate;
    }
    if (journal_) {
        try {
            journal_->Append(row, now);
        } catch (const std::exception& e) {
            emit JournalFailed(QString::fromLocal8Bit(e.what()));
        }
    }
    emit RowAppended(qint64(table_->RowCount()) - 1, row, at);
    return gate;
}
