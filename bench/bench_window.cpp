// The window programs bench/window_cpu.sh measures, and its row counter:
//   bench_window silent     the window with the simulated cable plugged in and the meter
//                           silent (Connect finds the cable, no reading ever comes)
//   bench_window minimal    a plain Qt window with one label (what any Qt window costs)
//   ... --quit-after MS     either window ends after MS milliseconds (the build's smoke run)
//   bench_window rows JOURNAL FROM TO
//                           the rows of a recovery journal stamped in [FROM, TO), FROM and
//                           TO in seconds since local midnight (the window's recording,
//                           counted from what it wrote)
// The recording window and the window without a cable are the program itself (ms42k
// --simulate, before and after Connect).
#include <QApplication>
#include <QTimer>
#include <QLabel>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gui/application.h"
#include "gui/appoptions.h"
#include "gui/tfcomm.h"
#include "link/simcable_backend.h"
#include "records/journal.h"

namespace {
// --quit-after MS: the window's event loop ends after MS milliseconds.
void QuitAfterIfAsked(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[2], "--quit-after") == 0)
        QTimer::singleShot(std::atoi(argv[3]), qApp, &QCoreApplication::quit);
}

int Silent(int argc, char** argv) {
    Ms42kApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ms42k"));
    AppOptions options;
    auto sim = std::make_shared<SimCableBackend>();
    sim->SetSilent(true);
    options.hidBackend = sim;
    TFCOMM window(options);
    window.show();
    QuitAfterIfAsked(argc, argv);
    return app.exec();
}

int Minimal(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("ms42k"));
    label.resize(320, 120);
    label.show();
    QuitAfterIfAsked(argc, argv);
    return app.exec();
}

int Rows(const char* path, double from, double to) {
    size_t inside = 0;
    const RecordJournal::Summary summary = RecordJournal::Read(path, [&](const RecordRow& row) {
        const double secondOfDay = (row.Time - std::floor(row.Time)) * 86400.0;
        if (secondOfDay >= from && secondOfDay < to) ++inside;
    });
    std::printf("%zu %zu\n", inside, summary.rows);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "silent") == 0) return Silent(argc, argv);
    if (std::strcmp(mode, "minimal") == 0) return Minimal(argc, argv);
    if (std::strcmp(mode, "rows") == 0 && argc == 5) return Rows(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    std::fprintf(stderr, "usage: bench_window silent|minimal [--quit-after MS] | rows JOURNAL FROM TO\n");
    return 2;
}
