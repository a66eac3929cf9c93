// The MQTT client on libmosquitto: a network thread of its own connects (a blocking connect,
// TLS handshake included) with a new handle each time and runs mosquitto_loop; it takes
// messages only while connected. After a loss the handle is dropped with what it held: the
// publisher sends again, in order, what the broker had not acknowledged (libmosquitto's own
// resending after a reconnection could reorder them). Its callbacks only queue events for the
// logger's thread.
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

#include "cli/mqttclient.h"

namespace {

std::once_flag g_libInit;

class MosquittoClient final : public MqttClient {
public:
    explicit MosquittoClient(MqttSettings s) : s_(std::move(s)) {}
    ~MosquittoClient() override {
        Stop();
        Drop();
    }

    bool Start(std::string& why) override {
        std::call_once(g_libInit, [] { mosquitto_lib_init(); });
        // The settings are tried once here, so that what cannot work is said at once.
        mosquitto* m = Make(why);
        if (!m) return false;
        {
            std::lock_guard<std::mutex> lock(handleMu_);
            m_ = m;
        }
        // A broker that is not there yet is no failure: the network thread keeps trying.
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    int Publish(const std::string& topic, const std::string& payload, bool retain, std::string& why) override {
        std::lock_guard<std::mutex> lock(handleMu_);
        if (!m_ || !connack_) {
            why = "not connected";
            return 0;
        }
        int mid = 0;
        const int rc = mosquitto_publish(m_, &mid, topic.c_str(), int(payload.size()), payload.data(), 1, retain);
        if (rc != MOSQ_ERR_SUCCESS) {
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
    // A handle with the settings, or nothing with the reason.
    mosquitto* Make(std::string& why) {
        mosquitto* m = mosquitto_new(s_.clientId.empty() ? nullptr : s_.clientId.c_str(), true, this);
        if (!m) {
            why = "the MQTT client cannot be made: " + std::string(std::strerror(errno));
            return nullptr;
        }
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int rc) {
            auto* c = static_cast<MosquittoClient*>(self);
            c->connack_ = rc == 0;
            if (rc == 0)
                c->Add({MqttEvent::Kind::Connected, 0, {}});
            else
                c->Add({MqttEvent::Kind::Refused, rc, mosquitto_connack_string(rc)});
        });
        mosquitto_disconnect_callback_set(m, [](mosquitto*, void* self, int rc) {
            auto* c = static_cast<MosquittoClient*>(self);
            c->connack_ = false;
            c->lossWhy_ = rc == 0 ? "disconnected" : mosquitto_strerror(rc);
        });
        mosquitto_publish_callback_set(m, [](mosquitto*, void* self, int mid) {
            static_cast<MosquittoClient*>(self)->Add({MqttEvent::Kind::Delivered, mid, {}});
        });
        int rc = MOSQ_ERR_SUCCESS;
        std::string fault;
        if (!s_.user.empty() && (rc = mosquitto_username_pw_set(m, s_.user.c_str(), s_.password.c_str())))
            fault = "the MQTT user cannot be set: ";
        else if (!s_.willTopic.empty() &&
                 (rc = mosquitto_will_set(m, s_.willTopic.c_str(), int(s_.willPayload.size()), s_.willPayload.data(),
                                          1, true)))
            fault = "the last will cannot be set: ";
        else if (s_.address.tls &&
                 (rc = s_.caFile.empty() ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                         : mosquitto_tls_set(m, s_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr)))
            fault = "TLS cannot be set up" + (s_.caFile.empty() ? std::string() : " with " + s_.caFile) + ": ";
        else if ((rc = mosquitto_threaded_set(m, true)))
            fault = "the MQTT client cannot run threaded: ";
        if (!fault.empty()) {
            why = fault + mosquitto_strerror(rc);
            mosquitto_destroy(m);
            return nullptr;
        }
        return m;
    }
    void Drop() {
        std::lock_guard<std::mutex> lock(handleMu_);
        if (m_) mosquitto_destroy(m_);
        m_ = nullptr;
        connack_ = false;
    }

    // The network thread: a new handle for each connection (connect, loop); after a loss the
    // handle is dropped, with the messages it had not got acknowledged: the publisher sends
    // them again from its spool, in order. Waits 1 s, then up to 5 s, between tries; until Stop.
    void Run() {
        int delay = 1;
        bool connected = false;
        while (!Stopping()) {
            if (!connected) {
                if (!m_) {
                    std::string why;
                    mosquitto* m = Make(why);
                    std::lock_guard<std::mutex> lock(handleMu_);
                    m_ = m;
                }
                const int rc = m_ ? mosquitto_connect(m_, s_.address.host.c_str(), s_.address.port, 30) : MOSQ_ERR_NOMEM;
                if (rc == MOSQ_ERR_SUCCESS) {
                    connected = true;
                    lossWhy_.clear();
                    continue;
                }
                Drop();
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
            // The connection is lost or was refused: the event comes after every event of the
            // dropped handle.
            connected = false;
            Drop();
            Add({MqttEvent::Kind::Disconnected, rc, lossWhy_.empty() ? mosquitto_strerror(rc) : lossWhy_});
            Wait(delay);
            delay = std::min(delay * 2, 5);
        }
        if (connected) {
            // An orderly end: DISCONNECT sent, so the broker does not publish the last will.
            mosquitto_disconnect(m_);
            for (int i = 0; i < 10 && mosquitto_loop(m_, 50, 1) == MOSQ_ERR_SUCCESS; ++i) {
            }
        }
        Drop();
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
    void Add(MqttEvent e) {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(std::move(e));
    }

    MqttSettings s_;
    std::mutex handleMu_;  // m_'s making and dropping against Publish
    mosquitto* m_ = nullptr;
    bool running_ = false;
    std::atomic<bool> connack_{false};
    std::string lossWhy_;  // the network thread's only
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
