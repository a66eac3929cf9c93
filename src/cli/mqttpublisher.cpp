/*
 * Publishes each recorded row as one JSON message: RowRecorded appends it to the spool, and Fill
 * hands messages to the client from the spool's position sendPos_, keeping at most kWindow
 * unacknowledged. Rows the spool cannot take wait in memoryQueue_ and go first. Poll turns the
 * client's events into Delivered calls, which move the spool's mark over the acknowledged front,
 * and into ConnectionLost calls, which rewind to the mark so every unacknowledged message is sent
 * again. Open comes first, RowRecorded and Poll repeat, and Finish ends the run.
 */
#include "cli/mqttpublisher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {
// 1 gives "1 row"; 0 and 2 give "0 rows" and "2 rows".
std::string Rows(uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }
}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The cast makes bytes of 0x80 and above positive, so UTF-8 sequences fall through to the
        // plain copy while only bytes below 0x20 are escaped.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string MqttRowJson(const CsvRow& row, uint64_t seq, const std::string& device) {
    const SiReading si = SiOf(row.valueText, row.symbolText);
    std::string j = "{\"seq\":" + std::to_string(seq);
    j += ",\"time\":" + JsonString(IsoLocalTime(row.at));
    j += ",\"value\":" + JsonString(row.valueText);
    j += ",\"unit\":" + JsonString(CsvUnitText(row.symbolText));
    j += ",\"dc_ac\":" + JsonString(row.acDcText);
    j += ",\"auto\":" + JsonString(row.autoText);
    // ShiftDecimal's text is a JSON number: an optional minus, digits without leading zeros,
    // an optional fraction.
    j += ",\"si_value\":" + (si.value.empty() ? std::string("null") : si.value);
    j += ",\"si_unit\":" + JsonString(si.unit);
    j += ",\"device\":" + JsonString(device);
    j += '}';
    return j;
}

MqttPublisher::MqttPublisher(std::unique_ptr<MqttClient> client, std::string spoolPath, std::string topic,
                             std::string device, Say say, uint64_t compactBytes)
    : client_(std::move(client)),
      spool_(std::move(spoolPath), compactBytes),
      topic_(std::move(topic)),
      statusTopic_(topic_ + "/status"),
      device_(std::move(device)),
      say_(std::move(say)) {}

MqttPublisher::~MqttPublisher() = default;

bool MqttPublisher::Open(std::string& why) {
    std::string note;
    if (!spool_.Open(why, note)) return false;
    if (!note.empty()) say_(note);
    // Starting at the mark makes messages left unacknowledged by an earlier run the first ones
    // handed over.
    sendPos_ = spool_.AckedEnd();
    if (spool_.Waiting())
        say_(Rows(spool_.Waiting()) + " of an earlier run wait in the spool " + spool_.Path() + "; they are sent first");
    if (!client_->Start(why)) return false;
    Fill();
    return true;
}

bool MqttPublisher::Send(const std::string& payload, uint64_t end) {
    std::string why;
    // Rows go out unretained; only the status topic's messages are retained.
    const int id = client_->Publish(topic_, payload, false, why);
    if (id == 0) {
        // Not connected after all (the event is on its way), or refused by the client.
        if (!publishFailing_ && connected_)
            say_("cannot hand a row to the MQTT client: " + why + "; it is tried again");
        publishFailing_ = true;
        return false;
    }
    publishFailing_ = false;
    // The position is absolute: subtracting inFlightBase_ later gives the index into inFlight_
    // even after entries were popped from the front.
    byId_[id] = inFlightBase_ + inFlight_.size();
    // The payload is kept only for a message outside the spool (end 0), since only such a message
    // cannot be read again after a lost connection.
    inFlight_.push_back({id, end, false, end ? std::string() : payload});
    ++published_;
    return true;
}

// The connection is gone and with it what the client held: everything not acknowledged is
// sent again once connected, from the first row the spool still holds, in order.
void MqttPublisher::ConnectionLost() {
    connected_ = false;
    std::deque<std::string> memory;
    // Unacknowledged memory messages go back to the front of memoryQueue_, in their first order
    // and ahead of rows queued meanwhile, and stay counted in memoryOnly_.
    for (InFlight& f : inFlight_)
        if (!f.end && !f.acked) memory.push_back(std::move(f.payload));
    memoryQueue_.insert(memoryQueue_.begin(), memory.begin(), memory.end());
    inFlightBase_ += inFlight_.size();
    inFlight_.clear();
    byId_.clear();
    // Spooled messages need no copy: rewinding to the mark reads them again.
    sendPos_ = spool_.AckedEnd();
    // A delivery of the old status id is no longer matched; the next Connected event publishes a
    // new one.
    statusId_ = 0;
    publishFailing_ = false;
}

void MqttPublisher::Fill() {
    if (!connected_) return;
    publishFailing_ = false;
    // Memory messages go first. Example: with 250 in flight and 10 in memoryQueue_, six are sent
    // and four wait for acknowledgements to free the window.
    while (!memoryQueue_.empty() && inFlight_.size() < kWindow && Send(memoryQueue_.front(), 0))
        memoryQueue_.pop_front();
    std::string message;
    uint64_t next = 0;
    // A failed Send in the first loop sets publishFailing_ and keeps this loop from trying too.
    while (inFlight_.size() < kWindow && sendPos_ < spool_.End() && !publishFailing_) {
        if (!spool_.ReadAt(sendPos_, message, next)) {
            if (!spoolFailing_) say_("cannot read the spool " + spool_.Path() + "; its rows are sent by the next run");
            spoolFailing_ = true;
            return;
        }
        // sendPos_ moves on only after a successful Send, so a refused message is read again by
        // the next Fill; `next` is the offset just past its newline and becomes the entry's end.
        if (!Send(message, next)) return;
        sendPos_ = next;
    }
}

void MqttPublisher::RowRecorded(const CsvRow& row) {
    // seq_ is incremented first, so the first row of a run carries seq 1; a row the spool refuses
    // still uses up a number.
    const std::string payload = MqttRowJson(row, ++seq_, device_);
    std::string why;
    if (spool_.Append(payload, why)) {
        if (spoolFailing_) say_("the spool " + spool_.Path() + " is written again");
        spoolFailing_ = false;
        // The appended row now lies past sendPos_, so Fill reads it from the spool.
        Fill();
        return;
    }
    // The row still goes to the broker, but only from memory: a kill before the broker has it
    // loses it, which is said.
    if (!spoolFailing_) say_(why + "; rows go to the broker without the spool until it can be written");
    spoolFailing_ = true;
    ++memoryOnly_;
    memoryQueue_.push_back(payload);
    Fill();
}

void MqttPublisher::Delivered(int id) {
    // The status message is not in inFlight_ and is only noted for Finish's wait; statusId_ 0
    // means none is out.
    if (id == statusId_ && statusId_ != 0) {
        statusDelivered_ = true;
        return;
    }
    const auto it = byId_.find(id);
    // Ids unknown here belong to a connection that was lost and are ignored.
    if (it == byId_.end()) return;
    inFlight_[size_t(it->second - inFlightBase_)].acked = true;
    byId_.erase(it);
    // The mark moves over the acknowledged messages at the front, in order.
    uint64_t upTo = 0, n = 0;
    // Only a contiguous acknowledged front is removed. Example: with ids 5, 6 and 7 in flight,
    // acknowledging 6 removes nothing; acknowledging 5 then removes 5 and 6, and upTo is the end
    // of 6.
    while (!inFlight_.empty() && inFlight_.front().acked) {
        const InFlight& f = inFlight_.front();
        if (f.end)
            upTo = f.end, ++n;
        else
            --memoryOnly_;
        ++acknowledged_;
        inFlight_.pop_front();
        ++inFlightBase_;
    }
    if (n) {
        std::string why;
        if (!spool_.Acknowledge(upTo, n, why)) say_(why + "; those rows may be sent again by the next run");
        // Cut back to its first line: everything handed over was acknowledged.
        if (spool_.End() == MessageSpool::Start()) sendPos_ = spool_.End();
        std::string compactWhy;
        if (const uint64_t shift = spool_.CompactIfWorth(compactWhy)) {
            // Compaction moved every remaining byte down by shift. Example: with 1000 dead bytes,
            // a message ending 1200 bytes past the header now ends 200 bytes past it.
            sendPos_ -= shift;
            for (InFlight& f : inFlight_)
                if (f.end) f.end -= shift;
            // Cleared so that a later failure to compact is said again.
            compactFailSaid_ = false;
        } else if (!compactWhy.empty() && !compactFailSaid_) {
            say_(compactWhy + "; it is tried again as the broker acknowledges");
            compactFailSaid_ = true;
        }
    }
}

void MqttPublisher::Poll() {
    // Events are handled in the order raised; Disconnected follows every Delivered of its
    // connection, so no acknowledgement arrives after the rewind.
    for (const MqttEvent& e : client_->TakeEvents()) {
        switch (e.kind) {
            case MqttEvent::Kind::Delivered: Delivered(e.id); break;
            case MqttEvent::Kind::Connected: {
                connected_ = true;
                refusal_.clear();
                std::string why;
                statusDelivered_ = false;
                // The "online" message is retained and replaces the will's "offline" on the status
                // topic; its id lets Delivered recognize it.
                statusId_ = client_->Publish(statusTopic_, "online", true, why);
                // The first connection of a run is not said; a later one is, with the count still
                // waiting.
                if (awaySaid_ || wasConnected_)
                    say_("MQTT: connected again; the " + Rows(Waiting()) + " waiting are sent");
                awaySaid_ = false;
                wasConnected_ = true;
                break;
            }
            case MqttEvent::Kind::Refused:
                ConnectionLost();
                // The same refusal repeated on each retry is said once, until a connection
                // succeeds and clears refusal_.
                if (e.text != refusal_)
                    say_("MQTT: the broker refused the connection: " + e.text + "; rows are kept in the spool " +
                         spool_.Path() + " and it is tried again");
                refusal_ = e.text;
                awaySaid_ = true;
                break;
            case MqttEvent::Kind::Disconnected:
                ConnectionLost();
                // A disconnect caused by Stop in Finish is not said.
                if (!awaySaid_ && !stopped_)
                    say_("MQTT: the broker is away (" + e.text + "); rows are kept in the spool " + spool_.Path() +
                         " and sent when it is back");
                awaySaid_ = true;
                break;
        }
    }
    // After the events, whatever the window and connection allow is sent.
    Fill();
}

void MqttPublisher::Finish(int waitMs, int stepMs) {
    Poll();
    // Example: waitMs 5000 and stepMs 20 give 250 steps, and awaySteps is 100, two seconds. A
    // stepMs of 0 or less gives no waiting.
    const int steps = stepMs > 0 ? waitMs / stepMs : 0;
    // A broker that is away gets two seconds to come back (tried at once); a connected one the
    // whole wait.
    if (!connected_) client_->Nudge();
    const int awaySteps = stepMs > 0 ? 2000 / stepMs : 0;
    // The loop ends once nothing waits and nothing is in flight. A broker lost during the wait
    // gets only what is left of the first awaySteps.
    for (int i = 0; i < steps && (Waiting() > 0 || !inFlight_.empty()) && (connected_ || i < awaySteps); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        Poll();
    }
    if (connected_) {
        std::string why;
        statusDelivered_ = false;
        statusId_ = client_->Publish(statusTopic_, "offline", true, why);
        // Waits for the broker to acknowledge "offline", so that the retained status is stored
        // before the connection ends.
        for (int i = 0; i < steps && statusId_ && !statusDelivered_ && connected_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
            Poll();
        }
    }
    client_->Stop();
    stopped_ = true;
    // Takes the events of the stop, so that counts and the spool's state are final for the reports
    // below.
    Poll();
    if (spool_.Waiting())
        say_(Rows(spool_.Waiting()) + " not yet acknowledged by the broker wait in the spool " + spool_.Path() +
             "; the next run with it sends them");
    if (memoryOnly_) say_(Rows(memoryOnly_) + " that could not be spooled were not acknowledged by the broker");
    say_("MQTT: " + Rows(acknowledged_) + " acknowledged by the broker");
}

std::unique_ptr<MqttPublisher> OpenLogPublisher(const LogOptions& o, MqttPublisher::Say say, std::string& why) {
    MqttSettings s;
    s.address = *o.mqtt;
    // Host name and process id together give each logger on a machine its own client id.
    s.clientId = "ms42k-" + QSysInfo::machineHostName().toStdString() + "-" +
                 std::to_string(QCoreApplication::applicationPid());
    s.user = o.mqttUser;
    if (!MqttPassword(o, s.password, why)) return nullptr;
    s.caFile = o.mqttCaFile;
    // The CA file is checked here, so an unreadable one fails before anything connects.
    if (!s.caFile.empty() && !QFileInfo(QString::fromLocal8Bit(s.caFile.c_str())).isReadable()) {
        why = "cannot read the CA file " + s.caFile;
        return nullptr;
    }
    // The will uses the same topic as the publisher's status messages, so an unexpected end
    // overwrites the retained "online" with "offline".
    s.willTopic = s.address.topic + "/status";
    s.willPayload = "offline";
    const std::string spool = MqttSpoolPath(o);
    const QString folder = QFileInfo(QString::fromLocal8Bit(spool.c_str())).absolutePath();
    if (!QDir().mkpath(folder)) {
        why = "cannot make the spool's folder " + folder.toStdString();
        return nullptr;
    }
    auto p = std::make_unique<MqttPublisher>(MakeMosquittoClient(s), spool, s.address.topic, o.deviceId, say);
    if (!p->Open(why)) return nullptr;
    return p;
}
