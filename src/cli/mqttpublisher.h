#pragma once
// Publishing the logger's rows to an MQTT broker with nothing lost: each recorded row becomes
// one JSON message, is appended to the spool (cli/spool.h) and handed to the client
// (cli/mqttclient.h) at QoS 1; the spool's mark moves on as the broker acknowledges. While the
// broker is away the rows wait in the spool, and a run that was killed leaves them there for
// the next run, which sends them first, in order. A consumer removes the duplicates that a
// lost acknowledgement can cause by `seq`, `device` and `time`.
//
// A retained message on TOPIC/status says "online" while the logger is connected and
// "offline" after it ends; the broker publishes "offline" itself (the last will) when the
// logger goes away without ending.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "cli/logoptions.h"
#include "cli/mqttclient.h"
#include "cli/spool.h"
#include "records/csvwriter.h"

// The JSON message of one row:
//   {"seq":1,"time":"2026-12-10T14:05:48.123+01:00","value":"1.234","unit":"mV","dc_ac":"DC",
//    "auto":"AUTO","si_value":0.001234,"si_unit":"V","device":"/dev/hidraw3"}
// si_value is null when the reading has no number (an overload).
std::string MqttRowJson(const CsvRow& row, uint64_t seq, const std::string& device);
// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

class MqttPublisher {
public:
    using Say = std::function<void(const std::string&)>;
    // Messages handed to the client and not yet acknowledged, at most.
    static constexpr size_t kWindow = 256;

    MqttPublisher(std::unique_ptr<MqttClient> client, std::string spoolPath, std::string topic, std::string device,
                  Say say, uint64_t compactBytes = MessageSpool::kCompactBytes);
    ~MqttPublisher();

    // Opens the spool and starts the client; false with the reason. Messages left in the spool
    // by an earlier run are sent first.
    bool Open(std::string& why);
    // One recorded row.
    void RowRecorded(const CsvRow& row);
    // Takes the client's events (acknowledgements, connection changes) and sends on.
    void Poll();
    // The end of the run: waits up to `waitMs` for the broker to acknowledge what is waiting
    // (sleeping `stepMs` between looks), publishes the status "offline" and disconnects.
    // What is still not acknowledged stays in the spool for the next run (said).
    void Finish(int waitMs, int stepMs = 20);

    uint64_t Published() const { return published_; }
    uint64_t Acknowledged() const { return acknowledged_; }
    // Messages in the spool the broker has not acknowledged.
    uint64_t Waiting() const { return spool_.Waiting() + memoryOnly_; }
    bool Connected() const { return connected_; }
    const std::string& StatusTopic() const { return statusTopic_; }

private:
    struct InFlight {
        int id = 0;
        uint64_t end = 0;  // end of the message in the spool; 0: not in the spool
        bool acked = false;
        std::string payload;  // only for a message not in the spool
    };
    void Fill();
    void Delivered(int id);
    bool Send(const std::string& payload, uint64_t end);
    void ConnectionLost();

    std::unique_ptr<MqttClient> client_;
    MessageSpool spool_;
    std::string topic_;
    std::string statusTopic_;
    std::string device_;
    Say say_;
    uint64_t seq_ = 0;
    uint64_t sendPos_ = 0;  // the next message of the spool to hand over
    std::deque<InFlight> inFlight_;
    std::unordered_map<int, size_t> byId_;  // id -> position counted from inFlightBase_
    uint64_t inFlightBase_ = 0;
    uint64_t memoryOnly_ = 0;
    std::deque<std::string> memoryQueue_;  // rows not in the spool, waiting for a connection
    int statusId_ = 0;
    bool statusDelivered_ = false;
    bool connected_ = false;
    bool wasConnected_ = false;
    bool awaySaid_ = false;
    bool stopped_ = false;
    bool compactFailSaid_ = false;
    bool spoolFailing_ = false;
    bool publishFailing_ = false;
    std::string refusal_;
    uint64_t published_ = 0;
    uint64_t acknowledged_ = 0;
};

// The publisher of `ms42k log --mqtt`: libmosquitto, the spool of MqttSpoolPath, the status
// topic TOPIC/status with its last will; nothing with the reason in `why`.
std::unique_ptr<MqttPublisher> OpenLogPublisher(const LogOptions& o, MqttPublisher::Say say, std::string& why);
