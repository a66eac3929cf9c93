// The MQTT publisher with a client double: the spool keeps every row the broker has not
// acknowledged across a kill, in order; the JSON and line-protocol forms of a row; the --mqtt
// address and --rotate values; rotation of the output by day and by size.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <map>

#include "cli/influxline.h"
#include "cli/logoptions.h"
#include "cli/logsink.h"
#include "cli/mqttpublisher.h"
#include "cli/spool.h"

namespace {

// The client double: what was handed over, and the events the test raises.
struct FakeBroker {
    // One handed-over publish; id is what Publish returned for it, and it is the key that Ack
    // raises a Delivered event with.
    struct Message {
        int id;
        std::string topic, payload;
        bool retain;
    };
    // Every message accepted while connected, in order, rows and status alike; tests clear it to
    // see what a reconnection resends on its own.
    std::vector<Message> handed;
    // Events wait here until the publisher's next Poll takes them through TakeEvents, so an Ack or
    // Disconnect only takes effect once the test calls Poll.
    std::vector<MqttEvent> events;
    // Counting from 1 keeps every accepted message's id apart from the 0 that Publish returns when
    // it refuses.
    int nextId = 1;
    bool started = false, stopped = false, connected = false;
    void Connect() {
        connected = true;
        // A connection event carries code 0 and no text; Disconnect below carries 7 and
        // "connection lost", which the status test finds in the publisher's message.
        events.push_back({MqttEvent::Kind::Connected, 0, {}});
    }
    void Disconnect() {
        connected = false;
        events.push_back({MqttEvent::Kind::Disconnected, 7, "connection lost"});
    }
    // Acknowledges the last row message handed over with that seq.
    void AckSeq(int seq) {
        // A row payload starts with its seq, e.g. {"seq":5, and the trailing comma keeps seq 1
        // from matching {"seq":10,. rfind at position 0 is a prefix test. Searching from the back
        // picks the newest copy when a row was resent.
        const std::string key = "{\"seq\":" + std::to_string(seq) + ",";
        for (auto it = handed.rbegin(); it != handed.rend(); ++it)
            if (it->payload.rfind(key, 0) == 0) {
                Ack(it->id);
                return;
            }
        // A seq that was never handed over fails the test instead of acknowledging nothing
        // unnoticed.
        ADD_FAILURE() << "no message of seq " << seq;
    }
    // Acknowledges every message handed over and not yet acknowledged.
    void AckAll() {
        // Status messages are acknowledged too, not just rows, since the loop goes over all of
        // handed.
        for (const Message& m : handed)
            if (!acked.count(m.id)) Ack(m.id);
    }
    void Ack(int id) {
        // The map is used only as a set of acknowledged ids; its value is not read.
        acked.insert({id, true});
        events.push_back({MqttEvent::Kind::Delivered, id, {}});
    }
    std::map<int, bool> acked;
};

class FakeClient : public MqttClient {
public:
    explicit FakeClient(FakeBroker& b) : b_(b) {}
    // The assignment's result is true, so Start always succeeds and leaves why untouched.
    bool Start(std::string&) override { return b_.started = true; }
    int Publish(const std::string& topic, const std::string& payload, bool retain, std::string& why) override {
        // While disconnected the message is refused with 0 and a reason and is not recorded, so
        // nothing sent while away shows up in handed.
        if (!b_.connected) {
            why = "not connected";
            return 0;
        }
        b_.handed.push_back({b_.nextId, topic, payload, retain});
        // Post-increment returns this message's id and readies the next one.
        return b_.nextId++;
    }
    std::vector<MqttEvent> TakeEvents() override {
        // Swapping empties the broker's queue, so the publisher gets each event once.
        std::vector<MqttEvent> e;
        e.swap(b_.events);
        return e;
    }
    void Nudge() override {}
    void Stop() override { b_.stopped = true; }

private:
    FakeBroker& b_;
};

// Builds a recorded row with a fixed moment and the given number, value text and unit text; AC/DC
// and auto texts default to DC and AUTO.
CsvRow Row(int no, const std::string& value = "1.234", const std::string& unit = "mV") {
    CsvRow r;
    // QTimeZone(3600) is a fixed offset of one hour east of UTC, which is why the expected JSON
    // times below end in +01:00.
    r.at = QDateTime(QDate(2026, 12, 10), QTime(14, 5, 48, 123), QTimeZone(3600));
    r.no = std::to_string(no);
    r.valueText = value;
    r.symbolText = unit;
    r.acDcText = "DC";
    r.autoText = "AUTO";
    return r;
}

// The seq of each row message handed to the broker (status messages left out).
std::vector<int> Seqs(const FakeBroker& b) {
    // Used to check order and duplicates: the same seq appears twice when the publisher resent a
    // row.
    std::vector<int> out;
    for (const auto& m : b.handed) {
        // at + 6 skips the six characters of "seq": with its quotes, so stoi reads the digits that
        // follow.
        const size_t at = m.payload.find("\"seq\":");
        // Only the row topic counts; status goes to lab/m1/status and carries no seq.
        if (m.topic == "lab/m1" && at != std::string::npos) out.push_back(std::stoi(m.payload.substr(at + 6)));
    }
    return out;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// Each test gets a fresh temporary folder; all publishers made within one test share its spool
// path, which is how a later publisher sees what an earlier one left.
class Publisher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Spool() const { return dir_.filePath(QStringLiteral("rows.mqtt-spool")).toStdString(); }
    // Opens the spool, connects the double and polls once so the Connected event is taken before
    // the test records rows.
    std::unique_ptr<MqttPublisher> Make(FakeBroker& b) {
        auto p = std::make_unique<MqttPublisher>(std::make_unique<FakeClient>(b), Spool(), "lab/m1", "simulated",
                                                 [this](const std::string& m) { said_.push_back(m); });
        std::string why;
        EXPECT_TRUE(p->Open(why)) << why;
        b.Connect();
        p->Poll();
        return p;
    }
    bool Said(const std::string& part) const {
        for (const auto& s : said_)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    QTemporaryDir dir_;
    std::vector<std::string> said_;
};

TEST_F(Publisher, RowsNotAcknowledgedBeforeAKillAreSentFirstByTheNextRunInOrder) {
    FakeBroker first;
    {
        auto p = Make(first);
        for (int i = 1; i <= 10; ++i) p->RowRecorded(Row(i));
        // The broker acknowledges 1-4 and 6 (5 is lost with the connection): the mark stops
        // after 4; 6 is sent again as well (a duplicate the consumer drops), never lost.
        for (int seq : {1, 2, 3, 4, 6}) first.AckSeq(seq);
        p->Poll();
        // The mark counts only the unbroken run 1 to 4; Waiting is the other 10 - 4 = 6, the
        // acknowledged 6 among them.
        EXPECT_EQ(p->Acknowledged(), 4u);
        EXPECT_EQ(p->Waiting(), 6u);
        // Killed: no Finish.
    }
    FakeBroker second;
    auto p = Make(second);
    // The new publisher reports the six rows 5 to 10 that it found waiting in the spool.
    EXPECT_TRUE(Said("6 rows of an earlier run wait in the spool"));
    p->RowRecorded(Row(1, "2.000"));
    // The six of the first run (seq 5-10 of that run), then the new run's first row.
    EXPECT_EQ(Seqs(second), (std::vector<int>{5, 6, 7, 8, 9, 10, 1}));
    // The last message handed over is the new run's row, told apart from the old row 1 by its
    // value 2.000.
    EXPECT_NE(second.handed.back().payload.find("\"value\":\"2.000\""), std::string::npos);
    second.AckAll();
    p->Poll();
    EXPECT_EQ(p->Waiting(), 0u);
    // Destroyed without Finish, with every message acknowledged, so the spool has nothing waiting
    // for the third run.
    p.reset();
    // Everything acknowledged: a third run sends nothing old.
    FakeBroker third;
    auto q = Make(third);
    q->Poll();
    EXPECT_TRUE(Seqs(third).empty());
}

TEST_F(Publisher, AfterALostConnectionEverythingNotAcknowledgedIsSentAgainInOrder) {
    FakeBroker b;
    auto p = Make(b);
    for (int i = 1; i <= 10; ++i) p->RowRecorded(Row(i));
    // Only 1 to 3 form the unbroken acknowledged run; 5 is acknowledged past the gap at 4.
    for (int seq : {1, 2, 3, 5}) b.AckSeq(seq);
    p->Poll();
    b.Disconnect();
    p->Poll();
    // Recorded while away: spooled, handed to nobody.
    for (int i = 11; i <= 12; ++i) p->RowRecorded(Row(i));
    // Publish refuses while disconnected, so what was handed over is still exactly the rows 1 to
    // 10.
    EXPECT_EQ(Seqs(b), Range(1, 10));
    // Cleared so that the check below sees only what the reconnection sends.
    b.handed.clear();
    b.Connect();
    p->Poll();
    // From the first row not acknowledged (4), in order; 5 again is a duplicate by seq.
    EXPECT_EQ(Seqs(b), Range(4, 12));
    b.AckAll();
    p->Poll();
    EXPECT_EQ(p->Waiting(), 0u);
}

TEST_F(Publisher, AtMostAWindowIsUnacknowledgedAndTheRestFollowsInOrder) {
    FakeBroker b;
    auto p = Make(b);
    // Three full windows and 7 more, so the last round sends a partly filled window.
    const int n = int(MqttPublisher::kWindow) * 3 + 7;
    for (int i = 1; i <= n; ++i) p->RowRecorded(Row(i));
    // Only one window is handed over at first; the rest stay in the spool.
    EXPECT_EQ(Seqs(b).size(), MqttPublisher::kWindow);
    // Waiting counts every row not yet acknowledged, handed over or not.
    EXPECT_EQ(p->Waiting(), uint64_t(n));
    // With at most kWindow rows out at a time, n rows need at least four rounds of acknowledging
    // and polling; the cap of ten stops the loop if the publisher stalls.
    for (int round = 0; round < 10 && p->Waiting() > 0; ++round) {
        b.AckAll();
        p->Poll();
    }
    // Every row was handed over once, in order, across the windows: acknowledged rows are not sent
    // again.
    EXPECT_EQ(Seqs(b), Range(1, n));
    EXPECT_EQ(p->Waiting(), 0u);
    EXPECT_EQ(p->Acknowledged(), uint64_t(n));
}

TEST_F(Publisher, ABrokerAlwaysOneRowBehindKeepsTheSpoolSmallAndAKillStillLosesNothing) {
    // Passed to the publisher as its last argument; the size check in the loop below keeps the
    // spool within about twice this plus some slack.
    const uint64_t compactBytes = 2000;
    FakeBroker first;
    {
        MqttPublisher p(std::make_unique<FakeClient>(first), Spool(), "lab/m1", "simulated",
                        [this](const std::string& m) { said_.push_back(m); }, compactBytes);
        std::string why;
        ASSERT_TRUE(p.Open(why)) << why;
        first.Connect();
        p.Poll();
        // Each row is acknowledged only once the next one is out: the spool is never all
        // acknowledged, so it is never cut back to its first line.
        for (int i = 1; i <= 500; ++i) {
            p.RowRecorded(Row(i));
            if (i > 1) first.AckSeq(i - 1);
            p.Poll();
            // The spool must stay bounded even though it is never wholly acknowledged.
            EXPECT_LE(QFileInfo(QString::fromStdString(Spool())).size(), qint64(2 * compactBytes + 1000)) << i;
        }
        // Only row 500 waits: its acknowledgement would come with row 501.
        EXPECT_EQ(p.Waiting(), 1u);
        // Three more handed over and not acknowledged; then killed.
        for (int i = 501; i <= 503; ++i) p.RowRecorded(Row(i));
        p.Poll();
    }
    // The first run handed each of the 503 rows over exactly once.
    EXPECT_EQ(Seqs(first), Range(1, 503));
    FakeBroker second;
    auto p = Make(second);
    p->Poll();
    // Row 500 was never acknowledged and 501 to 503 were handed over without acknowledgement, so
    // the next run resends exactly these four.
    EXPECT_EQ(Seqs(second), Range(500, 503));
}

TEST_F(Publisher, StatusOnlineOnEachConnectionAndOfflineAtTheEndBothRetained) {
    FakeBroker b;
    auto p = Make(b);
    // The Poll after the disconnect lets the publisher report the lost connection with the reason
    // the double gave.
    b.Disconnect();
    p->Poll();
    EXPECT_TRUE(Said("the broker is away (connection lost)"));
    b.Connect();
    p->Poll();
    EXPECT_TRUE(Said("connected again"));
    // Finish publishes offline and waits for its acknowledgement; the double acknowledges at once.
    b.AckAll();
    p->Poll();
    // Finish publishes the offline status and stops the client.
    p->Finish(0);
    std::vector<std::string> status;
    for (const auto& m : b.handed)
        if (m.topic == "lab/m1/status") {
            EXPECT_TRUE(m.retain);
            status.push_back(m.payload);
        }
    // One online for the connection made in Make, one for the reconnection, and offline from
    // Finish, each on the status topic with retain set.
    EXPECT_EQ(status, (std::vector<std::string>{"online", "online", "offline"}));
    EXPECT_TRUE(b.stopped);
}

TEST_F(Publisher, ALineCutByAKillIsDroppedAndSaidTheWholeOnesAreKept) {
    {
        FakeBroker b;
        auto p = Make(b);
        // Three rows are spooled and never acknowledged, then the publisher goes without Finish.
        for (int i = 1; i <= 3; ++i) p->RowRecorded(Row(i));
    }
    QFile f(QString::fromStdString(Spool()));
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Appends the start of a fourth message without its end, as a write stopped by a kill would
    // leave it.
    f.write("{\"seq\":4,\"time\":\"2026-");
    f.close();
    FakeBroker b;
    auto p = Make(b);
    EXPECT_TRUE(Said("was cut by a kill"));
    // Only the three whole rows are resent; the cut fourth is dropped.
    EXPECT_EQ(Seqs(b), Range(1, 3));
    for (const auto& m : b.handed)
        if (m.topic == "lab/m1") EXPECT_EQ(m.payload.back(), '}');
}

TEST(Spool, AFileThatIsNoSpoolIsRefusedAndLeftAsItIs_ASecondLoggerIsRefused) {
    QTemporaryDir dir;
    const std::string other = dir.filePath(QStringLiteral("notes.txt")).toStdString();
    {
        QFile f(QString::fromStdString(other));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("my notes\n");
    }
    MessageSpool s(other);
    std::string why, note;
    // Open refuses a file that does not have the spool's form and gives its reason.
    EXPECT_FALSE(s.Open(why, note));
    EXPECT_NE(why.find("is not a spool"), std::string::npos) << why;
    QFile f(QString::fromStdString(other));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The refused file's content is exactly as before.
    EXPECT_EQ(f.readAll(), QByteArray("my notes\n"));

    const std::string path = dir.filePath(QStringLiteral("s.spool")).toStdString();
    // Two spools on one path: while a holds the file open, b's Open is refused.
    MessageSpool a(path), b(path);
    ASSERT_TRUE(a.Open(why, note)) << why;
    EXPECT_FALSE(b.Open(why, note));
    EXPECT_NE(why.find("in use by another logger"), std::string::npos) << why;
}

TEST(Spool, AKillBetweenCuttingBackAndWritingTheMarkSendsNothingTwice) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("s.spool")).toStdString();
    std::string why, note;
    {
        MessageSpool s(path);
        ASSERT_TRUE(s.Open(why, note));
        ASSERT_TRUE(s.Append("{\"seq\":1}", why));
        ASSERT_TRUE(s.Append("{\"seq\":2}", why));
    }
    // The state a kill between the two writes leaves: the file cut back, the mark still at the
    // end of the second message.
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray all = f.readAll();
        // Writes the file's full length as the mark: 16 upper-case hex digits padded with zeros,
        // e.g. a length of 100 gives 0000000000000064.
        const QByteArray mark = QByteArray::number(qulonglong(all.size()), 16).toUpper().rightJustified(16, '0');
        f.seek(all.indexOf('=') + 1);
        f.write(mark);
        // Cuts the file back to where the first message would start, leaving a mark beyond the
        // end.
        f.resize(qint64(MessageSpool::Start()));
    }
    MessageSpool s(path);
    ASSERT_TRUE(s.Open(why, note)) << why;
    // A mark past the end is read as all acknowledged: nothing waits and the mark is at End.
    EXPECT_EQ(s.Waiting(), 0u);
    EXPECT_EQ(s.AckedEnd(), s.End());
    ASSERT_TRUE(s.Append("{\"seq\":3}", why));
    std::string m;
    uint64_t next = 0;
    // The next append is read from the acknowledged end, so a new message is not hidden behind the
    // stale mark.
    ASSERT_TRUE(s.ReadAt(s.AckedEnd(), m, next));
    EXPECT_EQ(m, "{\"seq\":3}");
}

// ------------------------------------------------------------------- the forms of a row

TEST(RowForms, JsonAndLineProtocol) {
    struct Case {
        const char* name;
        CsvRow row;
        const char* json;
        const char* influx;
    };
    // The unit text k* comes out as kΩ, and +A below as µA, in both forms.
    CsvRow ohm = Row(2, "12.34", "k*");
    // With no AC/DC text the JSON keeps "dc_ac":"" but the line protocol leaves the tag out.
    ohm.acDcText = "";
    CsvRow micro = Row(3, "-5.6", "+A");
    const Case cases[] = {
        {"millivolt", Row(1),
         R"({"seq":7,"time":"2026-12-10T14:05:48.123+01:00","value":"1.234","unit":"mV","dc_ac":"DC","auto":"AUTO","si_value":0.001234,"si_unit":"V","device":"dev,1 x"})",
         "ms42k,device=dev\\,1\\ x,si_unit=V,dc_ac=DC si_value=0.001234,value=\"1.234\",seq=7i 1796907948123000000\n"},
        {"kilo-ohm without AC/DC: no empty tag", ohm,
         R"({"seq":7,"time":"2026-12-10T14:05:48.123+01:00","value":"12.34","unit":"kΩ","dc_ac":"","auto":"AUTO","si_value":12340,"si_unit":"Ω","device":"dev,1 x"})",
         "ms42k,device=dev\\,1\\ x,si_unit=Ω si_value=12340,value=\"12.34\",seq=7i 1796907948123000000\n"},
        {"micro-ampere", micro,
         R"({"seq":7,"time":"2026-12-10T14:05:48.123+01:00","value":"-5.6","unit":"µA","dc_ac":"DC","auto":"AUTO","si_value":-0.0000056,"si_unit":"A","device":"dev,1 x"})",
         "ms42k,device=dev\\,1\\ x,si_unit=A,dc_ac=DC si_value=-0.0000056,value=\"-5.6\",seq=7i 1796907948123000000\n"},
        {"overload: no number", Row(4, " .0L", " V"),
         R"({"seq":7,"time":"2026-12-10T14:05:48.123+01:00","value":" .0L","unit":"V","dc_ac":"DC","auto":"AUTO","si_value":null,"si_unit":"V","device":"dev,1 x"})",
         "ms42k,device=dev\\,1\\ x,si_unit=V,dc_ac=DC value=\" .0L\",seq=7i 1796907948123000000\n"},
        {"quote and backslash", Row(5, "a\"b\\", "V"),
         R"({"seq":7,"time":"2026-12-10T14:05:48.123+01:00","value":"a\"b\\","unit":"V","dc_ac":"DC","auto":"AUTO","si_value":null,"si_unit":"V","device":"dev,1 x"})",
         "ms42k,device=dev\\,1\\ x,si_unit=V,dc_ac=DC value=\"a\\\"b\\\\\",seq=7i 1796907948123000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time in the local zone of the test machine (its form is the CSV writer's).
        std::string json = c.json;
        // The expected time has 29 characters and is swapped for IsoLocalTime of the row's moment;
        // the line protocol's time needs no swap since it counts nanoseconds from the epoch.
        json.replace(json.find("2026-12-10T14:05:48.123+01:00"), 29, IsoLocalTime(c.row.at));
        // The device name's comma and space are backslash-escaped in the line protocol's tag but
        // kept as they are in the JSON.
        EXPECT_EQ(MqttRowJson(c.row, 7, "dev,1 x"), json);
        EXPECT_EQ(InfluxLine(c.row, 7, "dev,1 x"), c.influx);
    }
}

// ------------------------------------------------------------------- options

TEST(MqttOptions, Addresses) {
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        int port;
        const char* topic;
    };
    // With no port given, mqtt gives 1883 and mqtts 8883; brackets around an IPv6 host are
    // dropped; a missing or empty topic, a wildcard topic, user data in the address, a port out of
    // range, no host or another scheme is refused.
    const Case cases[] = {
        {"mqtt://127.0.0.1/lab/m1", true, false, "127.0.0.1", 1883, "lab/m1"},
        {"mqtt://broker.lan:1884/m", true, false, "broker.lan", 1884, "m"},
        {"mqtts://broker.lan/m", true, true, "broker.lan", 8883, "m"},
        {"mqtt://[::1]:1885/a/b", true, false, "::1", 1885, "a/b"},
        {"mqtt://host", false, false, "", 0, ""},
        {"mqtt://host/", false, false, "", 0, ""},
        {"mqtt://host/lab/#", false, false, "", 0, ""},
        {"mqtt://user:pw@host/t", false, false, "", 0, ""},
        {"mqtt://host:0/t", false, false, "", 0, ""},
        {"mqtt://host:99999/t", false, false, "", 0, ""},
        {"mqtt://:1883/t", false, false, "", 0, ""},
        {"http://host/t", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        const auto a = ParseMqttAddress(c.url, why);
        ASSERT_EQ(a.has_value(), c.ok) << why;
        if (!a) {
            // A refused address always comes with a reason.
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(a->tls, c.tls);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->topic, c.topic);
    }
}

TEST(MqttOptions, WhatTheLoggerRefusesWithUsageStatus2) {
    struct Case {
        const char* name;
        CliArgs args;
        const char* why;  // a part of the message on standard error
    };
    const Case cases[] = {
        {"a password on the command line", {"--mqtt=mqtt://h/t", "--mqtt-password=x"}, "mqtt-password"},
        {"user and password in the address", {"--mqtt=mqtt://u:p@h/t"}, "--mqtt-user"},
        {"--mqtt-user without --mqtt", {"--mqtt-user=u"}, "needs --mqtt"},
        {"a CA file for plain mqtt", {"--mqtt=mqtt://h/t", "--mqtt-cafile=ca.pem"}, "mqtts://"},
        {"the spool in place of the output", {"--out=a.csv", "--mqtt=mqtt://h/t", "--mqtt-spool=./a.csv"},
         "the same file"},
        {"--rotate without --out", {"--rotate=daily"}, "needs --out"},
        {"--rotate with --out - (standard output)", {"--out", "-", "--rotate=daily"}, "needs --out"},
        {"--rotate by size with --out=-", {"--out=-", "--format=csv", "--rotate=1M"}, "needs --out"},
        {"--format db with --out -", {"--format=db", "--out", "-"}, "not standard output"},
        {"--rotate with db", {"--out=a.db", "--rotate=daily"}, "not db"},
        {"--rotate weekly", {"--out=a.csv", "--rotate=weekly"}, "weekly"},
        {"--mqtt given twice", {"--mqtt=mqtt://h/t", "--mqtt=mqtt://h/u"}, "twice"},
        {"--format yaml", {"--format=yaml"}, "influx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal's message goes to standard error, which is captured so the check below can
        // find its part.
        testing::internal::CaptureStderr();
        LogOptions o;
        const int status = ParseLogArgs(c.args, o);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
    }
    LogOptions o;
    // A valid set of options returns -1; each refusal above returns 2.
    ASSERT_EQ(ParseLogArgs({"--out=a.lp", "--rotate=10M", "--mqtt=mqtts://h:8884/lab/m", "--mqtt-user=u",
                            "--mqtt-cafile=ca.pem", "--mqtt-spool=s"},
                           o),
              -1);
    // No --format was given, and the format comes out Influx here with an --out of a.lp.
    EXPECT_EQ(o.format, LogFormat::Influx);
    // 10M is 10 << 20 = 10485760 bytes.
    EXPECT_EQ(o.rotation.maxBytes, 10u << 20);
    ASSERT_TRUE(o.mqtt);
    EXPECT_EQ(o.mqtt->port, 8884);
    EXPECT_EQ(o.mqttUser, "u");
    EXPECT_EQ(MqttSpoolPath(o), "s");
    o.mqttSpool.clear();
    // Without --mqtt-spool the spool path is the --out path with .mqtt-spool added.
    EXPECT_EQ(MqttSpoolPath(o), "a.lp.mqtt-spool");
}

TEST(MqttOptions, RotationValues) {
    struct Case {
        const char* text;
        bool ok;
        bool daily;
        uint64_t bytes;
    };
    // A k suffix means 1024 and M means 1 << 20, e.g. 10k gives 10240; zero, a bare suffix, a
    // sign, a fraction and unknown words are refused.
    const Case cases[] = {
        {"daily", true, true, 0}, {"DAILY", true, true, 0},  {"1000", true, false, 1000}, {"10k", true, false, 10240},
        {"5M", true, false, 5u << 20}, {"0", false, false, 0}, {"k", false, false, 0},      {"-5", false, false, 0},
        {"1.5M", false, false, 0}, {"weekly", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = ParseRotation(c.text);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r) continue;
        EXPECT_EQ(r->daily, c.daily);
        EXPECT_EQ(r->maxBytes, c.bytes);
    }
}

TEST(MqttOptions, ThePasswordComesFromItsFileElseTheEnvironment) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pw"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("s3cret\r\nsecond line\n");
    f.close();
    LogOptions o;
    std::string pw, why;
    // With no password file set, the password comes from the environment variable.
    qputenv(kMqttPasswordVariable, "fromenv");
    ASSERT_TRUE(MqttPassword(o, pw, why));
    EXPECT_EQ(pw, "fromenv");
    o.mqttPasswordFile = file.toStdString();
    ASSERT_TRUE(MqttPassword(o, pw, why));
    // The file wins over the environment, and only its first line counts, without the CR LF.
    EXPECT_EQ(pw, "s3cret");
    o.mqttPasswordFile = dir.filePath(QStringLiteral("missing")).toStdString();
    EXPECT_FALSE(MqttPassword(o, pw, why));
    // A missing password file is an error whose reason names the file.
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
    // Unset so the variable does not reach other tests.
    qunsetenv(kMqttPasswordVariable);
}

// ------------------------------------------------------------------- rotation

// The rows (lines after the header) of a file.
std::vector<std::string> Lines(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<std::string> out;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.isEmpty() && l != "h") out.push_back(l.toStdString());
    return out;
}

TEST(Rotation, EachRowLandsOnceInTheFileOfItsDayOrSize) {
    // The fake clock: moments around local midnight.
    const QDateTime midnight(QDate(2026, 12, 12), QTime(0, 0));
    struct Case {
        const char* name;
        LogRotation rotation;
        std::vector<qint64> msFromMidnight;  // the rows' moments: the fake clock
        std::vector<std::pair<const char*, std::vector<int>>> files;
    };
    // Daily: -1 ms still lands in the day before and 0 starts the new day. Size 14: the header's 2
    // bytes and three 4-byte rows make 14; a fourth would make 18, so a new file .2 begins, then
    // .3. Daily and 10 bytes: two rows fill 10, the third opens .2 of the 11th, and midnight
    // starts the 12th at the plain name.
    const Case cases[] = {
        {"daily across midnight", {true, 0}, {-2000, -100, -1, 0, 1, 5000},
         {{"log-2026-12-11.csv", {1, 2, 3}}, {"log-2026-12-12.csv", {4, 5, 6}}}},
        {"size: 3 rows of 4 bytes after a 2-byte header fit 14 bytes", {false, 14}, {0, 1, 2, 3, 4, 5, 6},
         {{"log-2026-12-12.csv", {1, 2, 3}}, {"log-2026-12-12.2.csv", {4, 5, 6}}, {"log-2026-12-12.3.csv", {7}}}},
        {"daily and size", {true, 10}, {-3, -2, -1, 0},
         {{"log-2026-12-11.csv", {1, 2}}, {"log-2026-12-11.2.csv", {3}}, {"log-2026-12-12.csv", {4}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string out = dir.filePath(QStringLiteral("log.csv")).toStdString();
        std::vector<std::string> said;
        {
            RotatingLogWriter w(out, "h\n", c.rotation, [&](const std::string& m) { said.push_back(m); });
            std::string why;
            // Opened at the first row's moment, so the first file is named for that row's day.
            ASSERT_TRUE(w.Open(midnight.addMSecs(c.msFromMidnight.front()), why)) << why;
            int no = 0;
            for (qint64 ms : c.msFromMidnight) {
                ++no;
                // Rows of 4 bytes: "r1_" and LF.
                w.AddRow("r" + std::to_string(no) + "_\n", midnight.addMSecs(ms));
            }
            // Finish returns 0 since no row was left unwritten; every row reached a file.
            EXPECT_EQ(w.Finish(), 0u);
            EXPECT_EQ(w.RowsWritten(), c.msFromMidnight.size());
            EXPECT_EQ(w.Files().size(), c.files.size());
        }
        // The folder holds only the expected files.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), qsizetype(c.files.size()));
        for (const auto& [name, rows] : c.files) {
            SCOPED_TRACE(name);
            std::vector<std::string> expected;
            for (int r : rows) expected.push_back("r" + std::to_string(r) + "_");
            EXPECT_EQ(Lines(dir.filePath(QString::fromLatin1(name)).toStdString()), expected);
        }
    }
}

TEST(Rotation, AFileOfAnEarlierRunOfTheSameDayIsNotOverwritten) {
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("log.csv")).toStdString();
    const QDateTime noon(QDate(2026, 12, 12), QTime(12, 0));
    for (int run = 1; run <= 2; ++run) {
        // Each run writes one row at noon of the same day and then finishes.
        RotatingLogWriter w(out, "h\n", {true, 0}, [](const std::string&) {});
        std::string why;
        ASSERT_TRUE(w.Open(noon, why)) << why;
        w.AddRow("run" + std::to_string(run) + "\n", noon);
        w.Finish();
    }
    EXPECT_EQ(Lines(dir.filePath(QStringLiteral("log-2026-12-12.csv")).toStdString()),
              std::vector<std::string>{"run1"});
    EXPECT_EQ(Lines(dir.filePath(QStringLiteral("log-2026-12-12.2.csv")).toStdString()),
              std::vector<std::string>{"run2"});
}

TEST(Rotation, ALinkPlantedAtTheNextNameIsNotWrittenThrough) {
    const QDateTime noon(QDate(2026, 12, 12), QTime(12, 0));
    struct Case {
        const char* name;
        bool targetExists;
    };
    const Case cases[] = {{"a link to another file", true}, {"a dangling link", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("other.txt"));
        if (c.targetExists) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep\n");
        }
        const QString link = dir.filePath(QStringLiteral("log-2026-12-12.csv"));
        // A symbolic link sits at the name the day's first file would get.
        ASSERT_TRUE(QFile::link(target, link));
        const std::string out = dir.filePath(QStringLiteral("log.csv")).toStdString();
        {
            RotatingLogWriter w(out, "h\n", {true, 0}, [](const std::string&) {});
            std::string why;
            ASSERT_TRUE(w.Open(noon, why)) << why;
            w.AddRow("row\n", noon);
            EXPECT_EQ(w.Finish(), 0u);
            ASSERT_EQ(w.Files().size(), 1u);
            // The writer passes over the link's name and takes the .2 name.
            EXPECT_EQ(w.Files().front(), dir.filePath(QStringLiteral("log-2026-12-12.2.csv")).toStdString());
        }
        EXPECT_EQ(Lines(dir.filePath(QStringLiteral("log-2026-12-12.2.csv")).toStdString()),
                  std::vector<std::string>{"row"});
        // The link is left in place as a link.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        if (c.targetExists)
            EXPECT_EQ(Lines(target.toStdString()), std::vector<std::string>{"keep"});
        else
            EXPECT_FALSE(QFileInfo::exists(target)) << "nothing is made through the link";
    }
}

}  // namespace
