// ms42k log --mqtt against a real mosquitto broker on 127.0.0.1 at a free port, with a
// mosquitto_sub subscriber: every row arrives once per seq; rows recorded while the broker is
// stopped arrive after it is back; rows spooled by a logger killed while the broker was away
// are sent by the next run; the retained status is online while the logger runs and offline
// after it ends or is killed (the last will).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <map>
#include <set>
#include <pwd.h>
#include <unistd.h>

#include "common/localport.h"
#include "logger_test_support.h"

namespace {
using namespace logger_test;
using localport::Accepts;
using localport::FreePort;

// Looks only in these four folders and not on PATH, so the sbin folders are covered. An empty
// result means the tool is not installed there; SetUp skips or fails on that.
QString Find(const QString& name) {
    return QStandardPaths::findExecutable(name, QStringList{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                            QStringLiteral("/usr/local/sbin"),
                                                            QStringLiteral("/usr/local/bin")});
}

// A mosquitto broker listening on 127.0.0.1 only. With `keepSessions`, sessions and their
// queued QoS 1 messages outlive a restart (persistence in the test's folder): the subscriber
// must not miss what the logger sends back before the subscriber has reconnected.
class Broker {
public:
    // Writes mosquitto.conf into `folder` and does not start anything; Start reads the file. If
    // the file cannot be opened, the constructor returns without writing a config.
    Broker(const QString& folder, int port, bool keepSessions, const QByteArray& extra = {})
        : folder_(folder), port_(port) {
        QFile f(folder + QStringLiteral("/mosquitto.conf"));
        if (!f.open(QIODevice::WriteOnly)) return;
        // Run as root, mosquitto would change to the user "mosquitto", who cannot read the test's
        // folder: it stays the user it is.
        const passwd* pw = ::getpwuid(::geteuid());
        // The user falls back to "root" when the effective uid has no passwd entry. With
        // per_listener_settings false, allow_anonymous is global, so it also covers a listener
        // appended through `extra`.
        QByteArray conf = "user " + QByteArray(pw ? pw->pw_name : "root") + "\nper_listener_settings false\n";
        conf += "allow_anonymous true\nlistener " + QByteArray::number(port) + " 127.0.0.1\n";

        // The trailing slash makes persistence_location a folder. max_queued_messages 0 lifts
        // mosquitto's cap on queued messages, so a long backlog for a persistent subscriber is not
        // dropped.
        if (keepSessions)
            conf += "persistence true\npersistence_location " + folder.toLocal8Bit() + "/\nmax_queued_messages 0\n";
        else
            conf += "persistence false\n";
        // `extra` comes last, so it can add whole listener blocks, as the TLS test does.
        f.write(conf + extra);
    }
    ~Broker() { Stop(); }
    // Merged channels put mosquitto's stderr into the same buffer that Log() shows when Start
    // fails. Start may be called again after Stop; it reuses the same config.
    bool Start() {
        p_.setProcessChannelMode(QProcess::MergedChannels);
        p_.start(Find(QStringLiteral("mosquitto")), {QStringLiteral("-c"), folder_ + QStringLiteral("/mosquitto.conf")});
        if (!p_.waitForStarted(10000)) return false;
        // Polls for up to 200 × 25 ms = 5 s until the port takes a TCP connection. It gives up
        // early if mosquitto has already exited, for example on a bad config or a port in use.
        for (int i = 0; i < 200; ++i) {
            if (Accepts(port_)) return true;
            if (p_.state() == QProcess::NotRunning) break;
            QThread::msleep(25);
        }
        return false;
    }
    // Tries SIGTERM first and allows 10 s for a clean shutdown, which lets a persistent broker
    // save its sessions. After that it kills the process.
    void Stop() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.terminate();
        if (!p_.waitForFinished(10000)) {
            p_.kill();
            p_.waitForFinished(5000);
        }
        // The output of this run is kept in log_, so Log() still shows it after a later Start
        // reuses p_.
        log_ += p_.readAll();
    }
    // Output of earlier runs plus whatever the current run has printed so far.
    QString Log() { return QString::fromUtf8(log_ + p_.readAll()); }

private:
    QString folder_;
    int port_;
    QProcess p_;
    QByteArray log_;
};

// mosquitto_sub on `topics` at QoS 1; its lines ("topic payload") as they come.
class Subscriber {
public:
    // `-q 1` subscribes at QoS 1, and `-v` prints "topic payload" per line. A non-empty
    // persistentId adds `-c` (no clean session) and a fixed client id. The broker then keeps the
    // subscription and queues QoS 1 messages while this client is disconnected.
    Subscriber(int port, const QStringList& topics, const QString& persistentId = {}) {
        QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-v")};
        if (!persistentId.isEmpty()) args << QStringLiteral("-c") << QStringLiteral("-i") << persistentId;
        for (const QString& t : topics) args << QStringLiteral("-t") << t;
        p_.start(Find(QStringLiteral("mosquitto_sub")), args);
        // The start result is not checked here; a subscriber that never started shows up later as
        // WaitFor timing out.
        p_.waitForStarted(10000);
    }
    ~Subscriber() {
        p_.terminate();
        if (!p_.waitForFinished(5000)) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }
    // Returns every line since the subscriber started, not only new ones. buf_ only grows and is
    // reparsed whole on each call. waitForReadyRead gives new output at most 20 ms to appear.
    std::vector<std::pair<QString, QString>> Lines() {
        p_.waitForReadyRead(20);
        buf_ += p_.readAllStandardOutput();
        std::vector<std::pair<QString, QString>> out;
        for (const QByteArray& l : buf_.split('\n')) {
            // The split is at the first blank only, so a payload may contain blanks. Pieces with
            // no blank or a leading blank, such as the empty piece after the last '\n', are
            // dropped.
            const qsizetype blank = l.indexOf(' ');
            if (blank > 0) out.push_back({QString::fromUtf8(l.left(blank)), QString::fromUtf8(l.mid(blank + 1))});
        }
        return out;
    }
    // Waits (at most `seconds`) until `done` holds for the lines so far.
    bool WaitFor(const std::function<bool(const std::vector<std::pair<QString, QString>>&)>& done, int seconds = 30) {
        // Runs `seconds` × 20 rounds of a check plus a 30 ms sleep. The final check after the loop
        // means `seconds` = 0 still checks once; Subscribed relies on that.
        for (int i = 0; i < seconds * 20; ++i) {
            if (done(Lines())) return true;
            QThread::msleep(30);
        }
        return done(Lines());
    }

private:
    QProcess p_;
    QByteArray buf_;
};

// The first (retained) message of a topic, or empty after 10 s.
QString RetainedOf(int port, const QString& topic) {
    // `-C 1` exits after the first message and `-W 10` gives up after 10 s. Without `-v` only the
    // payload is printed. A retained message comes at once on subscribing; with none, the result
    // is the first live message or an empty string.
    QProcess p;
    p.start(Find(QStringLiteral("mosquitto_sub")),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
             QStringLiteral("-t"), topic, QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-W"),
             QStringLiteral("10")});
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One row message: its seq and time.
struct Msg {
    int seq = 0;
    QString time;
};
// Uses regexes rather than a JSON parser. A missing field leaves seq 0 or an empty time. For
// example, a payload containing `"seq":12` gives seq 12.
Msg Parse(const QString& json) {
    Msg m;
    const auto s = QRegularExpression(QStringLiteral("\"seq\":(\\d+)")).match(json);
    const auto t = QRegularExpression(QStringLiteral("\"time\":\"([^\"]+)\"")).match(json);
    if (s.hasMatch()) m.seq = s.captured(1).toInt();
    if (t.hasMatch()) m.time = t.captured(1);
    return m;
}

class MqttBroker : public LoggerRun {
protected:
    // A missing broker skips the test, while a missing mosquitto_sub fails it. Each test gets its
    // own free port for the plain listener.
    void SetUp() override {
        LoggerRun::SetUp();
        if (Find(QStringLiteral("mosquitto")).isEmpty())
            GTEST_SKIP() << "the mosquitto broker is not installed (Debian package mosquitto)";
        ASSERT_FALSE(Find(QStringLiteral("mosquitto_sub")).isEmpty())
            << "mosquitto_sub is missing (Debian package mosquitto-clients)";
        port_ = FreePort();
        ASSERT_GT(port_, 0);
    }
    // Rows go to topic lab/m1; the tests read the status from lab/m1/status and send probes on
    // lab/m1/probe.
    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1/lab/m1").arg(port_); }
    // The row messages of the topic so far.
    static std::vector<Msg> Rows(const std::vector<std::pair<QString, QString>>& lines) {
        std::vector<Msg> out;
        for (const auto& [topic, payload] : lines)
            if (topic == QLatin1String("lab/m1")) out.push_back(Parse(payload));
        return out;
    }
    // The seq and time of each row of a CSV output.
    std::vector<Msg> CsvRows(const QString& path) {
        std::vector<Msg> out;
        for (const auto& r : ReadOutput(path, QLatin1Char(',')).rows) out.push_back({r.value(1).toInt(), r.value(0)});
        return out;
    }
    // Waits until the subscriber gets the probe: it is subscribed from then on.
    void Subscribed(Subscriber& sub) {
        for (int i = 0; i < 50; ++i) {
            QProcess::execute(Find(QStringLiteral("mosquitto_pub")),
                              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                               QString::number(port_), QStringLiteral("-t"), QStringLiteral("lab/m1/probe"),
                               QStringLiteral("-m"), QStringLiteral("probe")});
            if (sub.WaitFor([](const auto& l) { return !l.empty(); }, 0)) return;
            QThread::msleep(100);
        }
        FAIL() << "the subscriber never got its probe";
    }
    int port_ = 0;
};

TEST_F(MqttBroker, EveryRowArrivesOncePerSeqWithTheTimeOfItsRow) {
    // Here the broker has no persistence, and the subscriber is subscribed before the logger
    // starts, so every row can reach it live.
    Broker broker(dir_.path(), port_, false);
    ASSERT_TRUE(broker.Start()) << broker.Log().toStdString();
    Subscriber sub(port_, {QStringLiteral("lab/m1"), QStringLiteral("lab/m1/probe")});
    Subscribed(sub);
    const int n = 300;
    const QString frames = WriteFrames(Path(QStringLiteral("f.txt")), n, 1);
    Child child(dir_.path(), Tmp());
    child.Start({QStringLiteral("--frames=") + frames, QStringLiteral("--out=") + Path(QStringLiteral("rows.csv")),
                 QStringLiteral("--mqtt=") + Url()});
    ASSERT_EQ(child.Finish(), 0) << child.Err().toStdString();
    const std::vector<Msg> csv = CsvRows(Path(QStringLiteral("rows.csv")));
    ASSERT_GT(csv.size(), 0u);
    // Waiting for at least as many messages as CSV rows, not exactly as many, lets a duplicate
    // show up as a size mismatch below.
    ASSERT_TRUE(sub.WaitFor([&](const auto& l) { return Rows(l).size() >= csv.size(); })) << child.Err().toStdString();
    QThread::msleep(300);  // a duplicate would come right behind
    const std::vector<Msg> got = Rows(sub.Lines());
    ASSERT_EQ(got.size(), csv.size()) << "each row once";
    for (size_t i = 0; i < csv.size(); ++i) {
        // The messages must come in row order with seqs 1, 2, 3, … and each must carry the time of
        // the matching CSV row.
        EXPECT_EQ(got[i].seq, int(i) + 1);
        EXPECT_EQ(got[i].time, csv[i].time) << "row " << i + 1;
    }
    // After a normal end the retained status reads offline.
    EXPECT_EQ(RetainedOf(port_, QStringLiteral("lab/m1/status")), QStringLiteral("offline"));
    // Passes when the spool is absent or at most 64 bytes.
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("rows.csv.mqtt-spool"))) &&
                 QFileInfo(Path(QStringLiteral("rows.csv.mqtt-spool"))).size() > 64)
        << "the spool is cut back once the broker has every row";
}

TEST_F(MqttBroker, RowsRecordedWhileTheBrokerIsStoppedArriveAfterItIsBack) {
    // Broker persistence and the subscriber's fixed id "test-sub" keep the subscription across the
    // broker restart. Rows the logger resends before mosquitto_sub has reconnected are then queued
    // for it rather than lost.
    Broker broker(dir_.path(), port_, true);
    ASSERT_TRUE(broker.Start()) << broker.Log().toStdString();
    Subscriber sub(port_, {QStringLiteral("lab/m1"), QStringLiteral("lab/m1/probe")}, QStringLiteral("test-sub"));
    Subscribed(sub);
    const QString out = Path(QStringLiteral("rows.csv"));
    Child child(dir_.path(), Tmp());
    child.Start({QStringLiteral("--simulate"), QStringLiteral("--out=") + out, QStringLiteral("--mqtt=") + Url()});
    ASSERT_TRUE(sub.WaitFor([&](const auto& l) { return Rows(l).size() >= 5; })) << child.Err().toStdString();
    // Stopped for three seconds at least, with ten rows recorded meanwhile.
    broker.Stop();
    const size_t before = CsvRows(out).size();
    QElapsedTimer away;
    away.start();
    // Both conditions must hold: ten new CSV rows and at least 3 s since the broker stopped.
    ASSERT_TRUE(child.WaitFor([&] { return CsvRows(out).size() >= before + 10 && away.elapsed() >= 3000; }))
        << child.Err().toStdString();
    ASSERT_TRUE(broker.Start()) << broker.Log().toStdString();
    // "connected again" on stderr marks the logger's reconnect. The five further rows then prove
    // that recording went on after it.
    ASSERT_TRUE(child.WaitFor([&] { return child.Err().contains(QStringLiteral("connected again")); }))
        << child.Err().toStdString();
    const size_t back = CsvRows(out).size();
    ASSERT_TRUE(child.WaitFor([&] { return CsvRows(out).size() >= back + 5; }));
    child.Signal(SIGTERM);
    ASSERT_EQ(child.Finish(), 0) << child.Err().toStdString();
    // Besides the rows, stderr must have reported the outage.
    EXPECT_TRUE(child.Err().contains(QStringLiteral("the broker is away"))) << child.Err().toStdString();
    const std::vector<Msg> csv = CsvRows(out);
    ASSERT_TRUE(sub.WaitFor([&](const auto& l) {
        // Distinct seqs are counted, because QoS 1 rows resent after the outage may arrive twice.
        // A duplicate overwrites the same map entry below.
        std::set<int> seqs;
        for (const Msg& m : Rows(l)) seqs.insert(m.seq);
        return seqs.size() >= csv.size();
    })) << child.Err().toStdString();
    std::map<int, QString> got;
    for (const Msg& m : Rows(sub.Lines())) got[m.seq] = m.time;
    for (const Msg& row : csv) {
        ASSERT_TRUE(got.count(row.seq)) << "row " << row.seq << " never arrived";
        EXPECT_EQ(got[row.seq], row.time);
    }
}

TEST_F(MqttBroker, RowsSpooledByALoggerKilledWhileTheBrokerWasAwayAreSentByTheNextRun) {
    // The spool path is given explicitly, so the second run finds the spool of the first.
    const QString spool = Path(QStringLiteral("m1.spool"));
    const QString first = Path(QStringLiteral("first.csv"));
    {
        // No broker at the port.
        Child child(dir_.path(), Tmp());
        // Nothing listens on port_ yet, so every row of this run can only go to the spool.
        child.Start({QStringLiteral("--simulate"), QStringLiteral("--out=") + first,
                     QStringLiteral("--mqtt=") + Url(), QStringLiteral("--mqtt-spool=") + spool});
        ASSERT_TRUE(child.WaitFor([&] { return CsvRows(first).size() >= 8; })) << child.Err().toStdString();
        // SIGKILL gives the logger no chance to flush or clean up. Only what is already in the
        // spool can be sent later.
        child.Signal(SIGKILL);
        child.Finish();
    }
    // All CSV rows of the killed run, which may be more than the 8 waited for.
    const std::vector<Msg> killed = CsvRows(first);
    Broker broker(dir_.path(), port_, false);
    ASSERT_TRUE(broker.Start()) << broker.Log().toStdString();
    Subscriber sub(port_, {QStringLiteral("lab/m1"), QStringLiteral("lab/m1/probe")});
    Subscribed(sub);
    const QString frames = WriteFrames(Path(QStringLiteral("f.txt")), 3, 1);
    Child next(dir_.path(), Tmp());
    next.Start({QStringLiteral("--frames=") + frames, QStringLiteral("--out=") + Path(QStringLiteral("next.csv")),
                QStringLiteral("--mqtt=") + Url(), QStringLiteral("--mqtt-spool=") + spool});
    ASSERT_EQ(next.Finish(), 0) << next.Err().toStdString();
    // The next run must report on stderr that rows of an earlier run wait in the spool.
    EXPECT_TRUE(next.Err().contains(QStringLiteral("of an earlier run wait in the spool"))) << next.Err().toStdString();
    const size_t second = CsvRows(Path(QStringLiteral("next.csv"))).size();
    ASSERT_TRUE(sub.WaitFor([&](const auto& l) { return Rows(l).size() >= killed.size() + second; }));
    const std::vector<Msg> got = Rows(sub.Lines());
    // Every row of the killed run, in order and with its own time, before those of the next.
    ASSERT_GE(got.size(), killed.size() + second);
    // The killed run's rows come first, in their CSV order and with their own times.
    for (size_t i = 0; i < killed.size(); ++i) {
        EXPECT_EQ(got[i].seq, killed[i].seq);
        EXPECT_EQ(got[i].time, killed[i].time);
    }
    // The last `second` messages are the next run's rows, with seqs 1…second. ASSERT_GE above
    // allows extra messages between the two runs.
    for (size_t i = 0; i < second; ++i) EXPECT_EQ(got[got.size() - second + i].seq, int(i) + 1);
}

TEST_F(MqttBroker, TheRetainedStatusIsOnlineWhileTheLoggerRunsAndOfflineWhenItIsKilled) {
    Broker broker(dir_.path(), port_, false);
    ASSERT_TRUE(broker.Start()) << broker.Log().toStdString();
    Child child(dir_.path(), Tmp());
    // No subscriber is needed here: RetainedOf opens its own connection for each check.
    child.Start({QStringLiteral("--simulate"), QStringLiteral("--out=") + Path(QStringLiteral("rows.csv")),
                 QStringLiteral("--mqtt=") + Url()});
    ASSERT_TRUE(child.WaitFor([&] { return CsvRows(Path(QStringLiteral("rows.csv"))).size() >= 2; }));
    // While the logger runs, the retained status reads online.
    EXPECT_EQ(RetainedOf(port_, QStringLiteral("lab/m1/status")), QStringLiteral("online"));
    // SIGKILL gives no clean disconnect, so only the broker's last will can set the status to
    // offline.
    child.Signal(SIGKILL);
    child.Finish();
    // The broker publishes the last will once it sees the connection gone.
    QString status;
    // Up to 20 checks about 100 ms apart, because the will is published only after the broker
    // notices the dropped connection. Each check returns at once when a retained message exists.
    for (int i = 0; i < 20 && status != QLatin1String("offline"); ++i) {
        status = RetainedOf(port_, QStringLiteral("lab/m1/status"));
        QThread::msleep(100);
    }
    EXPECT_EQ(status, QStringLiteral("offline"));
}

// A CA and a server certificate for 127.0.0.1 signed by it, made by openssl in `folder`.
bool MakeCertificates(const QString& folder, const QString& ca) {
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QFile ext(folder + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly)) return false;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), ca + QStringLiteral(".key"),
                QStringLiteral("-out"), ca + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + ca}) &&
           run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                QStringLiteral("-CA"), ca + QStringLiteral(".crt"), QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.ext")});
}

TEST_F(MqttBroker, OverTlsRowsArriveWithTheGivenCaAndWaitInTheSpoolWithAnotherOne) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl is not installed: no certificates for the TLS listener";
    // The broker's files (lab-ca, server.crt and server.key) go into dir_. The second call is
    // there for other-ca.crt in Tmp().
    ASSERT_TRUE(MakeCertificates(dir_.path(), QStringLiteral("lab-ca")));
    ASSERT_TRUE(MakeCertificates(Tmp(), QStringLiteral("other-ca")));
    // The TLS listener gets its own port; the subscriber stays on the plain listener at port_.
    const int tlsPort = FreePort();
    const QByteArray tls = "listener " + QByteArray::number(tlsPort) + " 127.0.0.1\ncafile " +
                           Path(QStringLiteral("lab-ca.crt")).toLocal8Bit() + "\ncertfile " +
                           Path(QStringLiteral("server.crt")).toLocal8Bit() + "\nkeyfile " +
                           Path(QStringLiteral("server.key")).toLocal8Bit() + "\n";
    Broker broker(dir_.path(), port_, false, tls);
    ASSERT_TRUE(broker.Start()) << broker.Log().toStdString();
    Subscriber sub(port_, {QStringLiteral("lab/m1"), QStringLiteral("lab/m1/probe")});
    Subscribed(sub);
    const QString frames = WriteFrames(Path(QStringLiteral("f.txt")), 5, 1);
    const QString url = QStringLiteral("mqtts://127.0.0.1:%1/lab/m1").arg(tlsPort);
    struct Case {
        const char* name;
        QString ca;
        bool arrive;
    };
    // Order matters: the first case leaves its 5 rows in tls.spool, and the second case must
    // deliver those along with its own.
    const Case cases[] = {
        {"another CA: the broker is not trusted, the rows wait", Tmp() + QStringLiteral("/other-ca.crt"), false},
        {"the broker's CA: these rows and the waiting ones arrive", Path(QStringLiteral("lab-ca.crt")), true},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags every failure below with the case's name.
        SCOPED_TRACE(c.name);
        Child child(dir_.path(), Tmp());
        child.Start({QStringLiteral("--frames=") + frames, QStringLiteral("--out=") + Path(QStringLiteral("rows.csv")),
                     QStringLiteral("--mqtt=") + url, QStringLiteral("--mqtt-cafile=") + c.ca,
                     QStringLiteral("--mqtt-spool=") + Path(QStringLiteral("tls.spool"))});
        ASSERT_EQ(child.Finish(), 0) << child.Err().toStdString();
        // With an untrusted CA the run still exits 0. Its 5 rows stay in the spool unacknowledged,
        // and the subscriber gets no row message.
        if (!c.arrive) {
            EXPECT_TRUE(child.Err().contains(QStringLiteral("5 rows not yet acknowledged"))) << child.Err().toStdString();
            QThread::msleep(300);
            EXPECT_TRUE(Rows(sub.Lines()).empty());
            continue;
        }
        // 5 rows from the spool plus the 5 of this run makes 10.
        ASSERT_TRUE(sub.WaitFor([&](const auto& l) { return Rows(l).size() >= 10; })) << child.Err().toStdString();
        std::vector<int> seqs;
        for (const Msg& m : Rows(sub.Lines())) seqs.push_back(m.seq);
        // The waiting rows arrive first, seqs 1–5, followed by this run's 1–5.
        EXPECT_EQ(seqs, (std::vector<int>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    }
}

}  // namespace
