// Reports lost between the cable and the program when reports come fast and the machine is
// busy: a bare hidapi read loop next to the window reading the same fake cable, each for the
// same time with the same busy threads beside it. Also the wake-ups per second of the
// window's thread (its voluntary context switches), which the reader's hand-over causes.
//
// It runs on the preloaded fake cable of tests/fixture (the real hidraw backend through
// hidapi, on a node that keeps 64 reports per open file as the kernel does):
//
//   (one command line)
//   LD_PRELOAD=build/tests/fixture/libms42k_fake_hidraw.so MS42K_FIXTURE_DIR=$(mktemp -d)
//   QT_QPA_PLATFORM=offscreen build/bench/bench_link_droprate [--seconds 18] [--busy 4]
//       [--pace-us 1000] [--mode bare|window|both]
//
// "dropped" counts the reports that found the queue of the file being read full.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <hidapi/hidapi.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/application.h"
#include "gui/tfcomm.h"
#include "fixture/fake_cable_control.h"
#include "records/recordtable.h"

namespace {

using fake_cable::Stat;

// Voluntary context switches of one thread of this process: each is a wait that ended.
long long Wakeups(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + 24);
    return -1;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Threads that keep the machine's cores busy meanwhile.
class Busy {
public:
    explicit Busy(int n) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~Busy() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Result {
    long long reports = 0, dropped = 0;
    double seconds = 0;
    long long wakeups = -1;
    double cpu = 0;
    long long rows = -1, frames = -1;
};

void Print(const char* what, const Result& r) {
    std::printf("%-7s %6.1f s  %7lld reports  %6lld dropped (%.2f %%)", what, r.seconds, r.reports, r.dropped,
                r.reports ? 100.0 * double(r.dropped) / double(r.reports) : 0.0);
    if (r.wakeups >= 0) std::printf("  %7.0f wake-ups/s", double(r.wakeups) / r.seconds);
    std::printf("  %5.1f %% CPU", 100.0 * r.cpu / r.seconds);
    if (r.frames >= 0) std::printf("  %lld frames  %lld rows", r.frames, r.rows);
    std::printf("\n");
    std::fflush(stdout);
}

// A bare loop: hidapi's read with a timeout, nothing done with the report.
Result Bare(const std::string& node, double seconds, int busy) {
    Result r;
    hid_init();
    hid_device* dev = hid_open_path(node.c_str());
    if (!dev) {
        std::fprintf(stderr, "cannot open %s\n", node.c_str());
        return r;
    }
    Busy load(busy);
    const long long reports0 = Stat("reports"), dropped0 = Stat("dropped_reading");
    const double cpu0 = CpuSeconds();
    const long long wake0 = Wakeups(pid_t(syscall(SYS_gettid)));
    QElapsedTimer clock;
    clock.start();
    unsigned char buf[64];
    while (clock.elapsed() < qint64(seconds * 1000)) hid_read_timeout(dev, buf, sizeof buf, 100);
    r.seconds = double(clock.elapsed()) / 1000.0;
    r.wakeups = Wakeups(pid_t(syscall(SYS_gettid))) - wake0;
    r.cpu = CpuSeconds() - cpu0;
    r.reports = Stat("reports") - reports0;
    r.dropped = Stat("dropped_reading") - dropped0;
    hid_close(dev);
    return r;
}

// The window, connected to the cable and recording, on the real hidraw backend.
Result Window(double seconds, int busy) {
    Result r;
    QTemporaryDir dir;
    QFile::copy(QStringLiteral(MS42K_SOURCE_DIR "/data/Ms35fdb.DB"), dir.filePath("Ms35fdb.DB"));
    QFile::setPermissions(dir.filePath("Ms35fdb.DB"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Ui::ShowMessage = [](const QString& t) { std::fprintf(stderr, "message: %s\n", t.toLocal8Bit().constData()); };
    Ui::AskSaveBeforeExit = [] { return Ui::ExitChoice::Discard; };
    Ui::AskSaveRows = [](const QString&) { return Ui::ExitChoice::Discard; };
    AppOptions o;
    o.dataDir = dir.path().toStdString();
    auto w = std::make_unique<TFCOMM>(o);
    QCoreApplication::processEvents();
    auto* con = w->findChild<QToolButton*>(QStringLiteral("USBCon"));
    if (!con) return r;
    con->setChecked(true);
    w->USBConClick();
    if (!con->isChecked()) {
        std::fprintf(stderr, "the window did not connect\n");
        return r;
    }
    Busy load(busy);
    const long long reports0 = Stat("reports"), dropped0 = Stat("dropped_reading");
    const double cpu0 = CpuSeconds();
    const long long wake0 = Wakeups(pid_t(syscall(SYS_gettid)));
    const size_t rows0 = w->T22GDB->RowCount();
    const uint64_t frames0 = w->UsbFramesDecoded;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    r.seconds = double(clock.elapsed()) / 1000.0;
    r.wakeups = Wakeups(pid_t(syscall(SYS_gettid))) - wake0;
    r.cpu = CpuSeconds() - cpu0;
    r.reports = Stat("reports") - reports0;
    r.dropped = Stat("dropped_reading") - dropped0;
    r.rows = (long long)(w->T22GDB->RowCount() - rows0);
    r.frames = (long long)(w->UsbFramesDecoded - frames0);
    con->setChecked(false);
    w->USBConClick();
    w.reset();
    Ui::ResetHooks();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 18;
    int busy = 4, paceUs = 1000;
    std::string mode = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        if (a == "--busy") busy = std::atoi(argv[i + 1]);
        if (a == "--pace-us") paceUs = std::atoi(argv[i + 1]);
        if (a == "--mode") mode = argv[i + 1];
    }
    QApplication app(argc, argv);
    if (Stat("reports") < 0 || !std::getenv("MS42K_FIXTURE_DIR")) {
        std::fprintf(stderr, "run with the fake cable preloaded (see the top of bench_link_droprate.cpp)\n");
        return 2;
    }
    fake_cable::Control(("pace " + std::to_string(paceUs)).c_str());
    const std::string node = std::string(std::getenv("MS42K_FIXTURE_DIR")) + "/hidraw99";
    std::printf("%d reports/s asked, %d busy threads, %u cores\n", 1000000 / paceUs, busy,
                std::thread::hardware_concurrency());
    if (mode == "bare" || mode == "both") Print("bare", Bare(node, seconds, busy));
    if (mode == "window" || mode == "both") Print("window", Window(seconds, busy));
    return 0;
}
