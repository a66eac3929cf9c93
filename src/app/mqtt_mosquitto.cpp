// The MQTT client on libmosquitto: its own network thread (mosquitto_loop_start) connects,
// reconnects after a loss (1 s, then up to 10 s apart) and sends again the QoS 1 messages the
// broker has not acknowledged; its callbacks only queue events for the logger's thread.
#include <mosquitto.h>

#include <cstring>
#include <mutex>

#include "app/mqttclient.h"

namespace {

std::once_flag g_libInit;

class MosquittoClient final : public MqttClient {
public:
    explicit MosquittoClient(MqttSettings s) : s_(std::move(s)) {}
    ~MosquittoClient() override {
        Stop();
        if (m_) mosquitto_destroy(m_);
    }

    bool Start(std::string& why) override {
        std::call_once(g_libInit, [] { mosquitto_lib_init(); });
        m_ = mosquitto_new(s_.clientId.empty() ? nullptr : s_.clientId.c_str(), true, this);
        if (!m_) return Fail(why, "the MQTT client cannot be made: " + std::string(std::strerror(errno)));
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_reconnect_delay_set(m_, 1, 10, true);
        mosquitto_connect_callback_set(m_, [](mosquitto*, void* self, int rc) {
            auto* c = static_cast<MosquittoClient*>(self);
            if (rc == 0)
                c->Add({MqttEvent::Kind::Connected, 0, {}});
            else
                c->Add({MqttEvent::Kind::Refused, rc, mosquitto_connack_string(rc)});
        });
        mosquitto_disconnect_callback_set(m_, [](mosquitto*, void* self, int rc) {
            static_cast<MosquittoClient*>(self)->Add(
                {MqttEvent::Kind::Disconnected, rc, rc == 0 ? "disconnected" : mosquitto_strerror(rc)});
        });
        mosquitto_publish_callback_set(m_, [](mosquitto*, void* self, int mid) {
            static_cast<MosquittoClient*>(self)->Add({MqttEvent::Kind::Delivered, mid, {}});
        });
        int rc = MOSQ_ERR_SUCCESS;
        if (!s_.user.empty() && (rc = mosquitto_username_pw_set(m_, s_.user.c_str(), s_.password.c_str())))
            return Fail(why, "the MQTT user cannot be set: " + std::string(mosquitto_strerror(rc)));
        if (!s_.willTopic.empty() &&
            (rc = mosquitto_will_set(m_, s_.willTopic.c_str(), int(s_.willPayload.size()), s_.willPayload.data(), 1,
                                     true)))
            return Fail(why, "the last will cannot be set: " + std::string(mosquitto_strerror(rc)));
        if (s_.address.tls) {
            if (!s_.caFile.empty())
                rc = mosquitto_tls_set(m_, s_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            else
                rc = mosquitto_int_option(m_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            if (rc)
                return Fail(why, "TLS cannot be set up" + (s_.caFile.empty() ? std::string() : " with " + s_.caFile) +
                                     ": " + mosquitto_strerror(rc));
        }
        // A broker that is not there yet is no failure: the network thread keeps trying.
        rc = mosquitto_connect_async(m_, s_.address.host.c_str(), s_.address.port, 30);
        if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_NOMEM)
            return Fail(why, "cannot connect to " + s_.address.host + ": " + mosquitto_strerror(rc));
        if (rc != MOSQ_ERR_SUCCESS)
            Add({MqttEvent::Kind::Disconnected, rc,
                 rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : std::string(mosquitto_strerror(rc))});
        if ((rc = mosquitto_loop_start(m_)))
            return Fail(why, "the MQTT network thread cannot start: " + std::string(mosquitto_strerror(rc)));
        running_ = true;
        return true;
    }

    int Publish(const std::string& topic, const std::string& payload, bool retain, std::string& why) override {
        int mid = 0;
        const int rc = mosquitto_publish(m_, &mid, topic.c_str(), int(payload.size()), payload.data(), 1, retain);
        // Not connected: libmosquitto keeps a QoS 1 message and sends it once it is.
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
            why = mosquitto_strerror(rc);
            return 0;
        }
        return mid;
    }

    std::vector<MqttEvent> TakeEvents() override {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<MqttEvent> out;
        out.swap(events_);
        return out;
    }

    void Stop() override {
        if (!running_) return;
        running_ = false;
        mosquitto_disconnect(m_);
        mosquitto_loop_stop(m_, false);
    }

private:
    bool Fail(std::string& why, std::string text) {
        why = std::move(text);
        return false;
    }
    void Add(MqttEvent e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(std::move(e));
    }

    MqttSettings s_;
    mosquitto* m_ = nullptr;
    bool running_ = false;
    std::mutex mu_;
    std::vector<MqttEvent> events_;
};

}  // namespace

std::unique_ptr<MqttClient> MakeMosquittoClient(const MqttSettings& settings) {
    return std::make_unique<MosquittoClient>(settings);
}
