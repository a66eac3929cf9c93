// The MQTT client on libmosquitto: a network thread of its own connects (a blocking connect,
// TLS handshake included), runs mosquitto_loop, and after a loss waits 1 s, then up to 5 s,
// before it connects again; libmosquitto then sends again the QoS 1 messages the broker has
// not acknowledged. Its callbacks only queue events for the logger's thread.
//
// (libmosquitto's own thread, mosquitto_loop_start with mosquitto_connect_async, spins on a
// refused TLS connection and cannot be stopped until its back-off ends; hence this loop.)
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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
        mosquitto_connect_callback_set(m_, [](mosquitto*, void* self, int rc) {
            auto* c = static_cast<MosquittoClient*>(self);
            c->connack_ = rc == 0;
            if (rc == 0)
                c->Add({MqttEvent::Kind::Connected, 0, {}});
            else
                c->Add({MqttEvent::Kind::Refused, rc, mosquitto_connack_string(rc)});
        });
        mosquitto_disconnect_callback_set(m_, [](mosquitto*, void* self, int rc) {
            static_cast<MosquittoClient*>(self)->connack_ = false;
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
        if ((rc = mosquitto_threaded_set(m_, true)))
            return Fail(why, "the MQTT client cannot run threaded: " + std::string(mosquitto_strerror(rc)));
        // A broker that is not there yet is no failure: the network thread keeps trying.
        running_ = true;
        thread_ = std::thread([this] { Run(); });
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

    void Nudge() override {
        {
            std::lock_guard<std::mutex> lock(wakeMu_);
            nudged_ = true;
        }
        wake_.notify_all();
    }

    void Stop() override {
        if (!running_) return;
        {
            std::lock_guard<std::mutex> lock(wakeMu_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        running_ = false;
    }

private:
    // The network thread: connect, loop, wait after a loss; until Stop.
    void Run() {
        int delay = 1;
        bool connected = false, tried = false;
        while (!Stopping()) {
            if (!connected) {
                // The first connect sets the address; a reconnect keeps the messages not yet
                // acknowledged and sends them again.
                const int rc = tried ? mosquitto_reconnect(m_)
                                     : mosquitto_connect(m_, s_.address.host.c_str(), s_.address.port, 30);
                tried = true;
                if (rc == MOSQ_ERR_SUCCESS) {
                    connected = true;
                    continue;
                }
                Add({MqttEvent::Kind::Disconnected, rc,
                     rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : std::string(mosquitto_strerror(rc))});
                Wait(delay);
                delay = std::min(delay * 2, 5);
                continue;
            }
            const int rc = mosquitto_loop(m_, 100, 1);
            if (rc == MOSQ_ERR_SUCCESS) {
                if (connack_) delay = 1;
                continue;
            }
            // The connection is lost (the disconnect callback said so) or was refused.
            connected = false;
            Wait(delay);
            delay = std::min(delay * 2, 5);
        }
        if (connected) {
            // An orderly end: DISCONNECT sent, so the broker does not publish the last will.
            mosquitto_disconnect(m_);
            for (int i = 0; i < 10 && mosquitto_loop(m_, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
            }
        }
    }
    bool Stopping() {
        std::lock_guard<std::mutex> lock(wakeMu_);
        return stop_;
    }
    void Wait(int seconds) {
        std::unique_lock<std::mutex> lock(wakeMu_);
        wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop_ || nudged_; });
        nudged_ = false;
    }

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
    std::atomic<bool> connack_{false};
    std::thread thread_;
    std::mutex wakeMu_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool nudged_ = false;
    std::mutex mu_;
    std::vector<MqttEvent> events_;
};

}  // namespace

std::unique_ptr<MqttClient> MakeMosquittoClient(const MqttSettings& settings) {
    return std::make_unique<MosquittoClient>(settings);
}
