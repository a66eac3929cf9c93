/*
 * Turns the log subcommand's arguments into a LogOptions and derives settings from it.
 * ParseLogArgs declares every option, checks each value with the small parsers Count and Seconds,
 * fills the options and then checks how they combine. It returns -1 when logging may go on, and
 * otherwise the exit status of help or a usage error. ParseRotation reads --rotate and
 * LogFormatFor picks a format from the output name. MqttPassword and MqttSpoolPath work from the
 * filled options.
 */
#include "cli/logoptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "records/datafiles.h"

// Printed with every usage error of the log command.
const char* const kLogSynopsis =
    "log [--simulate | --frames FILE] [--count N] [--time SECONDS] [--limit N] [--interval SECONDS]\n"
    "                 [--repeat] [--format text|csv|db|influx] [--out FILE] [--rotate daily|SIZE]\n"
    "                 [--mqtt mqtt[s]://HOST[:PORT]/TOPIC [--mqtt-user USER] [--mqtt-password-file FILE]\n"
    "                  [--mqtt-cafile FILE] [--mqtt-spool FILE]]";

// Read only when no --mqtt-password-file is given.
const char* const kMqttPasswordVariable = "MS42K_MQTT_PASSWORD";

namespace {
// A whole non-negative decimal number; nothing for anything else.
std::optional<int64_t> Count(const QString& text) {
    // At most 18 digits, so toLongLong cannot overflow, because every 18-digit number is below
    // 2^63. Signs, blanks and decimal points fail the digit check, and leading zeros pass, so
    // "007" gives 7.
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return text.toLongLong();
}

// A number of seconds above 0 (decimals allowed).
std::optional<double> Seconds(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Exponent forms such as "1e3" are refused by the 'e' check, so only plain decimals like "2.5"
    // pass. Zero, negatives, non-finite values and values above 1e9 are refused as well.
    if (!ok || !std::isfinite(v) || v <= 0 || v > 1e9 || text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return std::nullopt;
    return v;
}

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

std::string Lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::optional<LogRotation> ParseRotation(const std::string& text) {
    LogRotation r;
    // "daily" is matched without regard to case, e.g. "Daily" also works.
    if (Lower(text) == "daily") {
        r.daily = true;
        return r;
    }
    std::string digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        // Suffixes are binary multiples: "10k" gives 10 × 1024 = 10240 bytes and "3M" gives
        // 3145728.
        switch (digits.back()) {
            case 'k': case 'K': unit = 1024; break;
            case 'm': case 'M': unit = 1024 * 1024; break;
            case 'g': case 'G': unit = 1024ull * 1024 * 1024; break;
            default: break;
        }
        // Only a recognised suffix is removed, so "10x" stays whole and fails Count.
        if (unit > 1) digits.pop_back();
    }
    const auto n = Count(QString::fromStdString(digits));
    // Zero is refused. The cap of 2^50 bytes is divided by the unit before the multiply, so the
    // check itself cannot overflow; with G the count may be at most 2^20 = 1048576.
    if (!n || *n == 0 || uint64_t(*n) > (uint64_t(1) << 50) / unit) return std::nullopt;
    r.maxBytes = uint64_t(*n) * unit;
    return r;
}

// Fails only when the password file cannot be opened. Without a file or the variable, the password
// is empty and the result is still true.
bool MqttPassword(const LogOptions& o, std::string& password, std::string& why) {
    password.clear();
    if (!o.mqttPasswordFile.empty()) {
        QFile f(QString::fromLocal8Bit(o.mqttPasswordFile.c_str()));
        if (!f.open(QIODevice::ReadOnly)) {
            why = "cannot read the MQTT password file " + o.mqttPasswordFile + ": " + f.errorString().toStdString();
            return false;
        }
        // At most 64 KiB is read, and only the first line counts. A trailing CR is dropped so CRLF
        // files work: "secret\r\nx" gives "secret", and an empty file gives an empty password.
        const QByteArray text = f.read(65536);
        const qsizetype nl = text.indexOf('\n');
        QByteArray line = nl < 0 ? text : text.left(nl);
        if (line.endsWith('\r')) line.chop(1);
        password = line.toStdString();
        return true;
    }
    if (const char* env = std::getenv(kMqttPasswordVariable)) password = env;
    return true;
}

// The order is --mqtt-spool, then the --out name with ".mqtt-spool" appended, then a file in the
// state directory.
std::string MqttSpoolPath(const LogOptions& o) {
    if (!o.mqttSpool.empty()) return o.mqttSpool;
    if (!o.out.empty()) return o.out + ".mqtt-spool";
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG_STATE_HOME is used only when it is absolute; otherwise ~/.local/state is used.
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
    // The id becomes part of a file name: anything but letters, digits, '-', '_' and '.' turns
    // into '_'. For example "/dev/hidraw3" gives "mqtt-_dev_hidraw3.spool", and an empty id gives
    // "mqtt-default.spool".
    std::string name = o.deviceId.empty() ? std::string("default") : o.deviceId;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    return Local(state) + "/ms42k/mqtt-" + name + ".spool";
}

// The extension is compared without regard to case, so "RUN.CSV" gives Csv. Any other extension
// gives Text.
LogFormat LogFormatFor(const std::string& out) {
    const std::string ext = Lower(FileExtension(out));
    if (ext == ".csv") return LogFormat::Csv;
    if (ext == ".db") return LogFormat::Db;
    if (ext == ".lp") return LogFormat::Influx;
    return LogFormat::Text;
}

// Returns -1 when every option is accepted and the run may start; any other value is the exit
// status to return at once.
int ParseLogArgs(const CliArgs& args, LogOptions& o) {
    QCommandLineParser parser;
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("read the simulated cable and meter instead of the real cable"));
    const QCommandLineOption frames(
        QStringLiteral("frames"),
        QStringLiteral("the simulated cable replays the frames of FILE (one hex line each)\n"
                       "and the logger stops at its end"),
        QStringLiteral("FILE"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("stop after N decoded frames"),
                                   QStringLiteral("N"));
    const QCommandLineOption time(QStringLiteral("time"), QStringLiteral("stop after that many seconds"),
                                  QStringLiteral("SECONDS"));
    const QCommandLineOption limit(QStringLiteral("limit"),
                                   QStringLiteral("end the run when N rows are recorded (default: no limit)"),
                                   QStringLiteral("N"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("sampling interval: record at most one reading per interval"),
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("drop a reading equal to the last recorded one"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("text: tab-separated lines as Save writes them; csv: RFC 4180 with\n"
                                                   "time, SI value and unit; db: a Paradox table (needs --out);\n"
                                                   "influx: InfluxDB line protocol, one line per row.\n"
                                                   "Default: from the --out name (.csv csv, .db db, .lp influx),\n"
                                                   "else text"),
                                    QStringLiteral("text|csv|db|influx"));
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("write the rows to FILE as they are recorded (db: rewritten every 10 s\n"
                       "and at the end); without it they go to standard output"),
        QStringLiteral("FILE"));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("read the cable with this id (as ms42k scan lists them: its node, or\n"
                                                   "its serial number); default: the first free cable"),
                                    QStringLiteral("ID"));
    const QCommandLineOption rotate(
        QStringLiteral("rotate"),
        QStringLiteral("start a new output file every day, or when it would grow past SIZE bytes\n"
                       "(k, M, G allowed); the files are named by date beside --out"),
        QStringLiteral("daily|SIZE"));
    const QCommandLineOption mqtt(QStringLiteral("mqtt"),
                                  QStringLiteral("also publish every row as JSON to TOPIC of the MQTT broker at HOST\n"
                                                 "(QoS 1; mqtts: TLS); rows wait in a spool while it is away"),
                                  QStringLiteral("URL"));
    const QCommandLineOption mqttUser(QStringLiteral("mqtt-user"), QStringLiteral("the MQTT user name"),
                                      QStringLiteral("USER"));
    const QCommandLineOption mqttPasswordFile(
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("read the MQTT password from the first line of FILE (else from the\n"
                       "environment variable MS42K_MQTT_PASSWORD)"),
        QStringLiteral("FILE"));
    const QCommandLineOption mqttCaFile(QStringLiteral("mqtt-cafile"),
                                        QStringLiteral("mqtts: trust the CA certificates of FILE (PEM) instead of\n"
                                                       "the system's"),
                                        QStringLiteral("FILE"));
    const QCommandLineOption mqttSpool(
        QStringLiteral("mqtt-spool"),
        QStringLiteral("keep the rows not yet acknowledged by the broker in FILE (default:\n"
                       "beside --out, else in ~/.local/state/ms42k)"),
        QStringLiteral("FILE"));
    const QList<QCommandLineOption> options = {simulate, frames,   count,    time,     limit,
                                               interval, repeat,   format,   out,      rotate,
                                               mqtt,     mqttUser, mqttPasswordFile, mqttCaFile, mqttSpool, device};
    // A non-negative status (help or an unknown option) ends parsing here.
    if (const int status = ParseSubcommandArgs(parser, options, kLogSynopsis, args); status >= 0) return status;

    auto usage = [](const std::string& why) { return SubcommandUsageError(kLogSynopsis, why); };
    if (!parser.positionalArguments().isEmpty())
        return usage("unexpected argument '" + parser.positionalArguments().first().toStdString() + "'");

    o.simulate = parser.isSet(simulate);
    if (parser.isSet(device)) o.device = parser.value(device).toStdString();
    o.repeat = parser.isSet(repeat);
    if (parser.isSet(frames)) {
        o.framesFile = parser.value(frames).toLocal8Bit().toStdString();
        // An empty value, as in --frames "", is refused rather than read as no file.
        if (o.framesFile.empty()) return usage("--frames needs a file");
    }
    // "--out -" is standard output, as without --out: no file.
    bool outIsStdout = false;
    if (parser.isSet(out)) {
        // outIsStdout only chooses the wording of the db error further down.
        o.out = parser.value(out).toLocal8Bit().toStdString();
        if (o.out.empty()) return usage("--out needs a file");
        if (o.out == "-") {
            o.out.clear();
            outIsStdout = true;
        }
    }
    if (parser.isSet(count)) {
        const auto v = Count(parser.value(count));
        // --count refuses 0, but --limit accepts 0, since it only refuses values above INT32_MAX.
        if (!v || *v == 0) return usage("--count needs a whole number of frames, 1 or more");
        o.count = *v;
    }
    if (parser.isSet(limit)) {
        const auto v = Count(parser.value(limit));
        if (!v || *v > INT32_MAX) return usage("--limit needs a whole number of rows");
        o.limit = int32_t(*v);
        o.limitGiven = true;
    }
    if (parser.isSet(interval)) {
        // Count takes only whole numbers here, so "--interval 1.5" is refused, while --time below
        // accepts decimals.
        const auto v = Count(parser.value(interval));
        if (!v || *v > INT32_MAX) return usage("--interval needs a whole number of seconds");
        o.interval = int32_t(*v);
    }
    if (parser.isSet(time)) {
        const auto v = Seconds(parser.value(time));
        if (!v) return usage("--time needs a number of seconds above 0");
        o.timeSeconds = *v;
    }
    // The format comes from the --out extension first, and --format overrides it: "--out run.csv
    // --format text" writes text.
    o.format = LogFormatFor(o.out);
    if (parser.isSet(format)) {
        const QString f = parser.value(format);
        if (f == QLatin1String("text"))
            o.format = LogFormat::Text;
        else if (f == QLatin1String("csv"))
            o.format = LogFormat::Csv;
        else if (f == QLatin1String("db"))
            o.format = LogFormat::Db;
        else if (f == QLatin1String("influx"))
            o.format = LogFormat::Influx;
        else
            return usage("--format is text, csv, db or influx, not '" + f.toStdString() + "'");
    }
    // This runs after the format is settled, so db is refused whether it came from --format or
    // from a .db name.
    if (parser.isSet(rotate)) {
        const auto r = ParseRotation(Local(parser.value(rotate)));
        if (!r) return usage("--rotate is daily or a size in bytes (k, M, G allowed), not '" +
                             Local(parser.value(rotate)) + "'");
        // The value is checked first, so a bad size is reported even when --out is missing.
        if (o.out.empty()) return usage("--rotate needs --out FILE");
        if (o.format == LogFormat::Db) return usage("--rotate works on text, csv and influx, not db");
        o.rotation = *r;
    }
    if (parser.isSet(mqtt)) {
        std::string why;
        o.mqtt = ParseMqttAddress(Local(parser.value(mqtt)), why);
        if (!o.mqtt) return usage("--mqtt: " + why);
    }
    // Each option is paired with its field so all four share the same checks: each needs --mqtt
    // and a non-empty value.
    const std::pair<const QCommandLineOption*, std::string*> mqttTexts[] = {
        {&mqttUser, &o.mqttUser}, {&mqttPasswordFile, &o.mqttPasswordFile},
        {&mqttCaFile, &o.mqttCaFile}, {&mqttSpool, &o.mqttSpool}};
    for (const auto& [opt, field] : mqttTexts) {
        if (!parser.isSet(*opt)) continue;
        // The first name of the option gives the message its flag, e.g. "--mqtt-user".
        const std::string name = "--" + opt->names().first().toStdString();
        if (!o.mqtt) return usage(name + " needs --mqtt");
        *field = Local(parser.value(*opt));
        if (field->empty()) return usage(name + " is empty");
    }
    // o.mqtt is dereferenced only when a CA file was given, and the loop above has already refused
    // that without --mqtt.
    if (!o.mqttCaFile.empty() && !o.mqtt->tls) return usage("--mqtt-cafile needs an mqtts:// address");
    // The spool in place of the output would be cut by the output, or the output refused.
    if (!o.mqttSpool.empty() && !o.out.empty() &&
        QFileInfo(QString::fromLocal8Bit(o.mqttSpool.c_str())).absoluteFilePath() ==
            QFileInfo(QString::fromLocal8Bit(o.out.c_str())).absoluteFilePath())
        return usage("--mqtt-spool and --out name the same file");
    if (o.simulate && !o.framesFile.empty()) return usage("--simulate and --frames exclude each other");
    // db needs a real file, both without --out and with "--out -"; outIsStdout picks which message
    // is shown.
    if (o.format == LogFormat::Db && o.out.empty())
        return usage(outIsStdout ? "--format db needs a file for --out, not standard output"
                                 : "--format db needs --out FILE");
    // -1 tells the caller that the options are complete and consistent.
    return -1;
}
