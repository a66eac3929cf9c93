#include "cli/mqttclient.h"

#include <cctype>

std::optional<MqttAddress> ParseMqttAddress(const std::string& url, std::string& why) {
    MqttAddress a;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        a.tls = true;
        a.port = 8883;
    } else {
        why = "'" + url + "' is no mqtt://HOST[:PORT]/TOPIC or mqtts://HOST[:PORT]/TOPIC";
        return std::nullopt;
    }
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size()) {
        why = "'" + url + "' names no topic (mqtt://HOST[:PORT]/TOPIC)";
        return std::nullopt;
    }
    std::string hostPort = rest.substr(0, slash);
    a.topic = rest.substr(slash + 1);
    if (a.topic.find_first_of("+#") != std::string::npos || a.topic.find('\0') != std::string::npos) {
        why = "the topic '" + a.topic + "' holds a wildcard (+ or #), which cannot be published to";
        return std::nullopt;
    }
    if (hostPort.find('@') != std::string::npos) {
        why = "the address holds a user or password; give --mqtt-user and the password from a file or the "
              "environment instead";
        return std::nullopt;
    }
    // [v6 address]:port, host:port or host.
    size_t colon = std::string::npos;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            why = "'" + url + "': the host's ] is missing";
            return std::nullopt;
        }
        a.host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':') {
                why = "'" + url + "': something follows the host's ]";
                return std::nullopt;
            }
            colon = close + 1;
        }
    } else {
        // With no colon, rfind gives npos and substr(0, npos) keeps the whole host part.
        colon = hostPort.rfind(':');
        a.host = hostPort.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string port = hostPort.substr(colon + 1);
        // At most five digits keeps stoi within int; the range test then rejects 0 and anything
        // from 65536 up, while leading zeros pass (00080 is 80).
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            why = "the port '" + port + "' is no number from 1 to 65535";
            return std::nullopt;
        }
        a.port = std::stoi(port);
    }
    if (a.host.empty()) {
        why = "'" + url + "' names no host";
        return std::nullopt;
    }
    return a;
}
