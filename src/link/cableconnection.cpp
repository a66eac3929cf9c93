#include "link/cableconnection.h"

#include <cerrno>

#include "link/hidcontroller.h"

namespace {
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
// "No such device (errno 19)": the system's text for an errno value, and the value.
QString ErrnoText(uint32_t error) {
    return QStringLiteral("%1 (errno %2)").arg(cable::SystemErrorText(error), QString::number(error));
}
}  // namespace

CableConnection::CableConnection() = default;

CableConnection::~CableConnection() { Close(); }

void CableConnection::SetCable(THidDevice* device) {
    if (device == cable_) return;
    if (cable_ && !closed_) cable_->SetDataHandler({});
    ReleaseClaim();
    cable_ = device;
}

QString CableConnection::CablePath() const { return QString::fromStdString(cable_->DeviceInfo().DevicePath); }

QString CableConnection::InUseText(uint32_t error) const {
    return QStringLiteral("%1 is in use by another program (the window or ms42k log); %2").arg(CablePath(), ErrnoText(error));
}

bool CableConnection::ClaimCable(QString& why) {
    if (claim_) return true;
    uint32_t error = 0;
    claim_ = cable_->Claim(error);
    if (claim_) return true;
    why = InUseText(error);
    return false;
}

void CableConnection::ReleaseClaim() { claim_.reset(); }

void CableConnection::Refuse(const QString& why) {
    refusal_ = why;
    // Ends every wait for an answer too: a later connect starts from its own request.
    Disconnect();
    if (On.AccessRefused) On.AccessRefused(why);
}

bool CableConnection::Connect(const FeatureReport& feature) {
    refusal_.clear();
    if (closed_) return false;
    if (!cable_) {
        if (On.NotConnected) On.NotConnected();
        return false;
    }
    StopReading();
    ResetIdleCounters();
    QString why;
    if (!cable_->ReadWriteAccess()) {
        why = cable_->AccessNote();
        if (why.isEmpty())
            why = QStringLiteral("%1 cannot be opened for reading and writing").arg(CablePath());
        // Nothing can be written; the log still shows the feature report that was meant.
        if (On.LogLine) On.LogLine(Latin1(cable::FeatureLogLine(feature)));
        Refuse(why);
        return false;
    }
    // The cable is claimed before anything is written to it: a program refused because the
    // cable is in use must not change the baud rate under the program that reads it.
    if (!ClaimCable(why)) {
        Refuse(why);
        return false;
    }
    if (!SendFeature(feature)) {
        Refuse(writeError_);
        return false;
    }
    ForgetBurst();
    askedAgain_ = false;
    // What the cable sent while nothing read it (the answer to a request made before the
    // last disconnect) is dropped: it would be recorded now, stamped with the wrong time.
    cable_->DiscardQueuedInput();
    connected_ = true;
    readErrors_ = 0;
    ticksWithoutReport_ = 0;
    // Reading starts before the request is written, so that the answer finds a reader.
    StartReading();
    if (outstanding_ > 0 && Clock::now() - lastRequest_ < std::chrono::milliseconds(kAnswerTimeMs)) {
        // The request made just before the disconnect is still unanswered (a slow meter): its
        // answer is waited for, so that requests never pile up; when nothing has come for
        // kAnswerTimeMs, it is asked again.
        answerWaitSince_ = Clock::now();
        answerWaiting_ = true;
        return true;
    }
    // An older request was answered while nothing read, or its answer is lost.
    outstanding_ = 0;
    if (!SendRequest()) {
        Refuse(writeError_);
        return false;
    }
    return true;
}

void CableConnection::Disconnect() {
    connected_ = false;
    resumeWaiting_ = false;
    answerWaiting_ = false;
    StopReading();
    ReleaseClaim();
}

bool CableConnection::Resume() {
    if (!connected_ || closed_ || !cable_ || !cable_->ReadWriteAccess()) return false;
    QString why;
    if (!ClaimCable(why)) {
        Refuse(why);
        return false;
    }
    ForgetBurst();
    askedAgain_ = false;
    readErrors_ = 0;
    ticksWithoutReport_ = 0;
    StartReading();
    // The meter is asked again only when no request is outstanding: a second request while
    // the answer is on its way keeps one frame more in flight with every device change. An
    // answer that was lost with the old read handle is asked for again when nothing has come
    // after kResumeGraceReports reports.
    if (outstanding_ == 0) {
        SendRequest();
    } else {
        resumeWait_ = 0;
        resumeWaiting_ = true;
    }
    return true;
}

bool CableConnection::ClaimForWrite(std::shared_ptr<void>& held, QString& why) {
    if (claim_) return true;
    uint32_t error = 0;
    held = cable_->Claim(error);
    if (!held && error == EBUSY) {
        why = InUseText(error);
        return false;
    }
    return true;  // not claimable for another reason: the write itself says what is wrong
}

bool CableConnection::SendFeature(const FeatureReport& feature) {
    writeError_.clear();
    if (!cable_) {
        if (On.NotConnected) On.NotConnected();
        return false;
    }
    bool ok = false;
    {
        std::shared_ptr<void> held;
        if (!ClaimForWrite(held, writeError_)) return false;
        ok = cable_->SendFeature(feature.data(), uint32_t(cable::kFeatureReportLength));
    }
    if (On.LogLine) On.LogLine(Latin1(cable::FeatureLogLine(feature)));
    if (!ok)
        writeError_ = QStringLiteral("%1 refused the baud-rate setting (feature report): %2")
                          .arg(CablePath(), ErrnoText(cable_->LastWriteError()));
    return ok;
}

bool CableConnection::SendRequest() {
    writeError_.clear();
    if (!cable_) {
        if (On.NotConnected) On.NotConnected();
        return false;
    }
    const size_t length = cable_->QueryCaps().OutputReportByteLength;
    const std::vector<uint8_t> buf = cable::RequestBuffer(length);
    uint32_t written = 0;
    size_t logged;
    bool ok = false;
    if (cable_->Accessible()) {
        std::shared_ptr<void> held;
        if (!ClaimForWrite(held, writeError_)) return false;
        ok = cable_->WriteReport(buf.data(), uint32_t(length), written);
        held.reset();
        logged = written;
    } else {
        logged = cable::kUnattemptedWriteCount;  // the device did not open: nothing was tried
    }
    if (written > 0) {
        // The meter sends one frame per request: the first burst of its answer may start one.
        ++outstanding_;
        lastRequest_ = Clock::now();
        gate_.requestOpen = true;
    }
    if (On.LogLine) On.LogLine(Latin1(cable::RequestLogLine(buf, logged)));
    if (!ok)
        writeError_ = QStringLiteral("%1 refused the request for a reading (output report): %2")
                          .arg(CablePath(), ErrnoText(cable_->Accessible() ? cable_->LastWriteError() : uint32_t(ENODEV)));
    return ok;
}

void CableConnection::StartReading() {
    if (!cable_ || closed_) return;
    cable_->SetDataHandler(THidDataEvent::Bind(
        this, [this](THidDevice*, uint8_t id, const uint8_t* data, uint16_t size) { HandleReport(id, data, size); }));
}

void CableConnection::StopReading() {
    if (!cable_) return;
    cable_->SetDataHandler({});
}

void CableConnection::ResetIdleCounters() {
    v_.IdleReports = 0;
    v_.IdleSinceRequest = 0;
}

void CableConnection::ForgetBurst() {
    v_.BurstText.clear();
    // A burst cut off when the reading last stopped is not to be finished by the first
    // report of this connection: that would decode the previous frame once more and record
    // an old reading as a new one.
    v_.BurstPending = false;
}

void CableConnection::HandleReport(uint8_t reportId, const uint8_t* data, uint16_t size) {
    // Reports read ahead and handed over after the reading stopped belong to no connection.
    if (closed_ || !connected_) return;
    readErrors_ = 0;
    ticksWithoutReport_ = 0;
    Handle(reportId, data, size);
    if (On.ReportHandled && !closed_) On.ReportHandled();
}

void CableConnection::Handle(uint8_t reportId, const uint8_t* data, uint16_t size) {
    const cable::ReportOutcome out = cable::HandleInputReport(v_, gate_, reportId, data, size);
    if (out.meterData) askedAgain_ = false;  // the meter talks
    if (answerWaiting_ && (out.meterData || out.frameComplete)) {
        answerWaitSince_ = Clock::now();
        if (out.frameComplete) answerWaiting_ = false;
    }
    if (resumeWaiting_) {
        if (out.meterData || out.frameComplete) {
            resumeWait_ = 0;  // the answer is coming; it is waited for until it has ended
            if (out.frameComplete) resumeWaiting_ = false;
        } else if (++resumeWait_ >= kResumeGraceReports) {
            resumeWaiting_ = false;
            outstanding_ = 0;
            SendRequest();
        }
    }
    if (out.meterData) {
        if (On.LogLine) On.LogLine(Latin1(out.line));
        return;
    }
    if (!out.burstEnded) return;
    if (On.BurstEnded) On.BurstEnded(out);
    if (out.frameComplete) {
        ++frames_;
        if (outstanding_ > 0) --outstanding_;
        // A frame that fails is the handler's affair; the next frame is requested either way.
        if (On.FrameReady) On.FrameReady();
        if (closed_ || !connected_) return;
        SendRequest();
    }
}

void CableConnection::Dead(const QString& why) {
    Disconnect();
    outstanding_ = 0;
    if (On.CableDead) On.CableDead(why);
}

void CableConnection::ReadFailed(uint32_t error) {
    if (closed_ || !connected_ || !cable_) return;
    if (++readErrors_ < kDeadReadErrors) return;
    Dead(QStringLiteral("%1 fails every read: %2; the cable is taken for removed").arg(CablePath(), ErrnoText(error)));
}

cable::WatchdogOutcome CableConnection::Tick() {
    if (connected_ && !closed_ && cable_ && ++ticksWithoutReport_ >= kSilentCableTicks) {
        Dead(QStringLiteral("%1 sends nothing (no report for %2 s); the cable is taken for removed")
                 .arg(CablePath())
                 .arg(kSilentCableTicks / 10));
    }
    bool askedNow = false;
    if (answerWaiting_ && connected_ && !closed_ &&
        Clock::now() - answerWaitSince_ >= std::chrono::milliseconds(kAnswerTimeMs)) {
        // The answer waited for since the connect has not come: it is asked for again.
        answerWaiting_ = false;
        outstanding_ = 0;
        askedNow = true;
        SendRequest();
    }
    cable::WatchdogOutcome w = cable::WatchdogTick(noFrameTicks_, v_.IdleSinceRequest, v_.IdleReports);
    if (!w.checked || closed_) return w;
    // The meter's answer is presumed lost: one repeated request replaces it (never a second
    // one in the same tick).
    const auto askAgain = [this, &askedNow] {
        if (askedNow) return;
        askedNow = true;
        outstanding_ = 0;
        resumeWaiting_ = false;
        answerWaiting_ = false;
        SendRequest();
    };
    if (w.resendRequest) askAgain();
    if (w.giveUp && connected_ && !askedAgain_) {
        // The whole silence was counted without the meter being asked again: the watchdog
        // came late (a busy machine holds its timer back while the reports flow). The meter
        // is asked now and has a full count to answer before it is given up.
        askAgain();
        w.giveUp = false;
    }
    if (askedNow) askedAgain_ = true;
    if (w.giveUp && connected_) {
        Disconnect();
        if (On.MeterSilent) On.MeterSilent();
    }
    return w;
}

bool CableConnection::DeviceRemoved(THidDevice* device) {
    if (!device || device != cable_) return false;
    connected_ = false;
    outstanding_ = 0;
    ReleaseClaim();
    if (On.CableRemoved) On.CableRemoved();
    return true;
}

void CableConnection::Close() {
    if (closed_) return;
    closed_ = true;
    connected_ = false;
    if (cable_) cable_->SetDataHandler({});
    ReleaseClaim();
    cable_ = nullptr;
}
