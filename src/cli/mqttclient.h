#pragma once
// The logger's side of an MQTT broker: where it is (an mqtt:// or mqtts:// address) and a small
// client interface, with libmosquitto behind it (cli/mqtt_mosquitto.cpp) and a double in the tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// mqtt://HOST[:PORT]/TOPIC or mqtts://HOST[:PORT]/TOPIC (ports 1883 and 8883 unless given).
struct MqttAddress {
    bool tls = false;
    std::string host;
    int port = 1883;
    std::string topic;
};
// The address of `url`; nothing, with the reason in `why`, for anything else.
std::optional<MqttAddress> ParseMqttAddress(const std::string& url, std::string& why);

// How the client meets the broker.
struct MqttSettings {
    MqttAddress address;
    std::string clientId;
    std::string user;
    std::string password;  // from a file or the environment, never from the command line
    std::string caFile;    // mqtts: empty for the system's CA store
    // The last will: a retained message the broker publishes when the connection is lost.
    std::string willTopic;
    std::string willPayload;
};

// What happened on the client since the last look, in order.
struct MqttEvent {
    enum class Kind {
        Connected,     // the broker accepted the connection
        Refused,       // the broker refused it (text: why); the client tries again
        Disconnected,  // the connection is lost (text: why); the client tries again
        Delivered,     // the broker has the message `id` (QoS 1 acknowledged)
    };
    Kind kind;
    int id = 0;
    std::string text;
};

// An MQTT client that connects by itself and keeps connecting while it lives. It takes QoS 1
// messages while connected; the Delivered event says when the broker has one. What was not
// delivered when the connection is lost is dropped: the Disconnected event comes after every
// event of that connection, and the caller sends those messages again.
class MqttClient {
public:
    virtual ~MqttClient() = default;
    // Starts connecting; false with the reason when the settings cannot be used at all.
    virtual bool Start(std::string& why) = 0;
    // Hands a QoS 1 message over. Returns its id (> 0), or 0 with the reason in `why`.
    virtual int Publish(const std::string& topic, const std::string& payload, bool retain, std::string& why) = 0;
    // The events since the last call (any thread may have raised them; this runs on the caller's).
    virtual std::vector<MqttEvent> TakeEvents() = 0;
    // While not connected: tries to connect now instead of after the wait between tries.
    virtual void Nudge() = 0;
    // Ends the connection without the last will (an orderly end) and stops the client.
    virtual void Stop() = 0;
};

// The client on libmosquitto.
std::unique_ptr<MqttClient> MakeMosquittoClient(const MqttSettings& settings);
