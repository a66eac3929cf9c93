// Publishing cost per row (a plain timed tool, one run of each step), against a mosquitto
// broker it starts on 127.0.0.1 at a free port:
//   1. the JSON message of 1 000 000 rows (formatting only)
//   2. N rows through the logger's publisher (spool append, QoS 1 publish, spool mark on each
//      acknowledgement) until the broker has acknowledged all of them: wall time and CPU time
//      of this process per row
//   3. the same N messages sent by one mosquitto_pub -l -q 1 (messages read from its standard
//      input, one connection)
//   4. the same messages sent by one mosquitto_pub per message (as a script around a logger
//      would do it), for the first M of them, per message
// Usage: bench_mqtt [N] [M]   (defaults 20000 and 200; needs mosquitto and mosquitto-clients)
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/mqttclient.h"
#include "cli/mqttpublisher.h"
#include "common/localport.h"

namespace {
using localport::Accepts;
using localport::FreePort;
using Clock = std::chrono::steady_clock;
// Wall time from t0 to now in seconds, on the steady clock so that a change of the system time
// does not skew it.
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User plus system CPU time of this process, with the microsecond parts added before dividing,
    // e.g. 1 s 600 000 us user and 0 s 500 000 us system give 2.1 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// RUSAGE_CHILDREN counts only children that have ended and been waited for. std::system waits for
// each mosquitto_pub, so their time shows here once it returns, while the broker is only waited
// for at the end and stays outside every figure.
double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The value text cycles with i, e.g. i = 1 gives "101.5" and i = 900 gives "100.5", so consecutive
// messages differ.
CsvRow Row(int i) {
    CsvRow r;
    r.at = QDateTime::currentDateTime();
    r.no = std::to_string(i);
    r.valueText = std::to_string(100 + i % 900) + ".5";
    r.symbolText = "mV";
    r.acDcText = "DC";
    r.autoText = "AUTO";
    return r;
}

// Single quotes keep a JSON message's spaces, braces and double quotes together as one shell word
// for the command strings below.
std::string Sh(const std::string& s) { return "'" + s + "'"; }
}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int m = argc > 2 ? std::atoi(argv[2]) : 200;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const int port = FreePort();
    // The broker's config names this process's effective user, falling back to "root" when the
    // lookup fails.
    const passwd* pw = getpwuid(geteuid());
    {
        FILE* f = std::fopen((folder + "/m.conf").c_str(), "w");
        std::fprintf(f, "user %s\nlistener %d 127.0.0.1\nallow_anonymous true\npersistence false\n",
                     pw ? pw->pw_name : "root", port);
        std::fclose(f);
    }
    // The child silences its output and tries mosquitto on PATH, then the fixed path, exiting with
    // 127 if neither exec replaces it.
    const pid_t broker = fork();
    if (broker == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
        execlp("mosquitto", "mosquitto", "-c", (folder + "/m.conf").c_str(), static_cast<char*>(nullptr));
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", (folder + "/m.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 200 tries 25 ms apart, about 5 s, for the broker to accept connections before giving
    // up.
    for (int i = 0; i < 200 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!Accepts(port)) {
        std::fprintf(stderr, "the broker did not start\n");
        kill(broker, SIGTERM);
        return 1;
    }

    // 1.
    {
        const auto t0 = Clock::now();
        const double cpu0 = CpuSeconds();
        size_t bytes = 0;
        const CsvRow r = Row(1);
        // One row reused with only the sequence number changing, so this times the JSON formatting
        // alone.
        for (int i = 0; i < 1000000; ++i) bytes += MqttRowJson(r, uint64_t(i), "/dev/hidraw3").size();
        // CPU seconds for 1 000 000 rows equal microseconds per row, which is why the same
        // difference fills both fields, e.g. 0.850 s is 0.85 us a row.
        std::printf("JSON message of 1 000 000 rows: %.3f s wall, %.3f s CPU (%.2f us/row CPU, %zu bytes)\n",
                    Since(t0), CpuSeconds() - cpu0, CpuSeconds() - cpu0, bytes);
    }

    // 2.
    std::vector<std::string> messages;
    {
        MqttSettings s;
        s.address.host = "127.0.0.1";
        s.address.port = port;
        s.address.topic = "bench/m1";
        s.clientId = "bench-logger";
        s.willTopic = "bench/m1/status";
        s.willPayload = "offline";
        MqttPublisher p(MakeMosquittoClient(s), folder + "/bench.spool", "bench/m1", "/dev/hidraw3",
                        [](const std::string& t) { std::fprintf(stderr, "  (%s)\n", t.c_str()); });
        std::string why;
        if (!p.Open(why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        // Poll drives the client, so the connection can only complete while it is called: at most
        // 200 × 10 ms, about 2 s.
        for (int i = 0; i < 200 && !p.Connected(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            p.Poll();
        }
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        // Each message is also formatted and kept here for steps 3 and 4, so this step's figures
        // include one JSON formatting per row besides the publisher's own work.
        for (int i = 1; i <= n; ++i) {
            const CsvRow r = Row(i);
            messages.push_back(MqttRowJson(r, uint64_t(i), "/dev/hidraw3"));
            p.RowRecorded(r);
            p.Poll();
        }
        // Acknowledgements arrive only through Poll. The wait is bounded at 60 000 rounds of 200
        // us, about 12 s plus the polls' own time.
        for (int i = 0; i < 60000 && p.Waiting() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            p.Poll();
        }
        const double wall = Since(t0), cpu = CpuSeconds() - cpu0;
        // Acknowledged can be below n when the wait above ran out, which the "of %d" shows.
        std::printf("publisher, %d rows acknowledged (of %d): %.3f s wall (%.1f us/row), %.3f s CPU (%.1f us/row)\n",
                    int(p.Acknowledged()), n, wall, wall / n * 1e6, cpu, cpu / n * 1e6);
        p.Finish(5000);
    }

    // 3.
    {
        // One message per line, the form mosquitto_pub -l reads from its standard input.
        const std::string lines = folder + "/messages.txt";
        FILE* f = std::fopen(lines.c_str(), "w");
        for (const std::string& msg : messages) std::fprintf(f, "%s\n", msg.c_str());
        std::fclose(f);
        const double cpu0 = ChildCpuSeconds();
        const auto t0 = Clock::now();
        const std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) +
                                " -q 1 -t bench/pub -l < " + Sh(lines);
        const int rc = std::system(cmd.c_str());
        const double wall = Since(t0), cpu = ChildCpuSeconds() - cpu0;
        std::printf("mosquitto_pub -l -q 1, %d messages (status %d): %.3f s wall (%.1f us/message), %.3f s CPU "
                    "(%.1f us/message)\n",
                    n, rc, wall, wall / n * 1e6, cpu, cpu / n * 1e6);
    }

    // 4.
    {
        const double cpu0 = ChildCpuSeconds();
        const auto t0 = Clock::now();
        int failed = 0;
        // Bounded by both m and the number of messages kept, so an M larger than N sends only N.
        for (int i = 0; i < m && i < int(messages.size()); ++i) {
            const std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) +
                                    " -q 1 -t bench/pub1 -m " + Sh(messages[size_t(i)]);
            // Any nonzero status from std::system counts as one failure.
            failed += std::system(cmd.c_str()) != 0;
        }
        const double wall = Since(t0), cpu = ChildCpuSeconds() - cpu0;
        std::printf("one mosquitto_pub -q 1 per message, %d messages (%d failed): %.3f s wall (%.0f us/message), "
                    "%.3f s CPU (%.0f us/message)\n",
                    m, failed, wall, wall / m * 1e6, cpu, cpu / m * 1e6);
    }
    // The broker is stopped and then reaped so it does not outlive the run.
    kill(broker, SIGTERM);
    waitpid(broker, nullptr, 0);
    return 0;
}
