#pragma once
// The options of `ms42k log` and what the logger makes of them.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/mqttclient.h"

// What the logger writes: the text form of Save, CSV, a Paradox table, or InfluxDB's line
// protocol.
enum class LogFormat { Text, Csv, Db, Influx };

struct LogRotation {
    bool daily = false;
    uint64_t maxBytes = 0;  // 0: no size limit
    bool On() const { return daily || maxBytes > 0; }
};

struct LogOptions {
    bool simulate = false;
    std::string framesFile;
    std::optional<int64_t> count;
    // Record limit of the gate. Without --limit the logger records without a limit (the
    // window's 10000 does not apply to it).
    int32_t limit = INT32_MAX;
    bool limitGiven = false;
    std::optional<int32_t> interval;
    bool repeat = false;
    std::optional<double> timeSeconds;
    LogFormat format = LogFormat::Text;
    std::string out;
    LogRotation rotation;
    // --mqtt: the broker and topic every row is published to.
    std::optional<MqttAddress> mqtt;
    std::string mqttUser;
    std::string mqttPasswordFile;
    std::string mqttCaFile;
    std::string mqttSpool;
    // The id of the cable the rows come from ("simulated" for the simulated cable).
    std::string deviceId;
    // The cable to read, by its id (ms42k scan lists them); empty: the first free cable.
    std::string device;
};

// The environment variable that can hold the MQTT password.
extern const char* const kMqttPasswordVariable;
// The MQTT password: the first line of --mqtt-password-file, else the environment variable,
// else empty. False with the reason when the file cannot be read.
bool MqttPassword(const LogOptions& o, std::string& password, std::string& why);
// Where the spool is: --mqtt-spool; else beside --out ("<out>.mqtt-spool"); else in the user's
// state folder ($XDG_STATE_HOME or ~/.local/state, ms42k/mqtt-<device>.spool).
std::string MqttSpoolPath(const LogOptions& o);
// A --rotate value: "daily", or a size in bytes with an optional k, M or G (1024 based).
std::optional<LogRotation> ParseRotation(const std::string& text);

// The format an --out name gives: ".csv" csv, ".db" db (either in any letter case), any other
// name text.
LogFormat LogFormatFor(const std::string& out);

// The synopsis of `ms42k log`.
extern const char* const kLogSynopsis;

// Parses the arguments of `ms42k log`. Returns -1 when the run can go on with `o`; otherwise
// the exit status (0 after --help; 2 for a usage error, the reason printed).
int ParseLogArgs(const CliArgs& args, LogOptions& o);
