// ms42k scan: every HID device as the controller finds it, with its name as the window lists
// it, its vendor and product numbers, its node, its serial number and the access this user
// has; the cable the window would choose (the first one no other program holds) is marked.
// Exit status 0 when the cable is present and can be used, 1 otherwise, 2 for a usage error.
//
//   ms42k scan [--simulate]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

#include "cli/cli.h"
#include "link/cablelink.h"
#include "link/hidcontroller.h"
#include "link/simcable_backend.h"

namespace {

// One row of the listing, filled by Describe. usable becomes true only when a trial claim
// succeeds, and it decides both the '*' mark and the exit status.
struct Entry {
    QString name;
    QString ids;
    QString node;
    QString serial;
    QString access;  // read-write, read-only or none, with the reason
    QString id;      // what --device takes
    bool usable = false;
};

// The access this user has to a device, and why not more.
Entry Describe(THidDevice* d, THidDeviceController& ctl) {
    Entry e;
    const HIDD_ATTRIBUTES a = d->HiddAttributes();
    e.name = cable::DeviceDisplayName(d->ProductText(), d->SerialText(), a.VendorID, a.ProductID);
    // Each number gets four zero-padded hex digits and is then upper-cased, e.g. vendor 0x4d9 and
    // product 0x1 become "04D9:0001".
    e.ids = QStringLiteral("%1:%2")
                .arg(a.VendorID, 4, 16, QLatin1Char('0'))
                .arg(a.ProductID, 4, 16, QLatin1Char('0'))
                .toUpper();
    const std::string path = d->DeviceInfo().DevicePath;
    e.node = QString::fromStdString(path);
    // An empty serial is shown as "-". CmdScan turns "-" back into an empty serial before choosing
    // the cable.
    e.serial = d->SerialText().isEmpty() ? QStringLiteral("-") : d->SerialText();
    e.id = cable::DeviceId(e.node, d->SerialText());
    // With read-write access, a trial claim tells a free device from one held elsewhere. The claim
    // object lives only inside this if.
    if (d->ReadWriteAccess()) {
        uint32_t error = 0;
        if (std::shared_ptr<void> claim = d->Claim(error)) {
            e.access = QStringLiteral("read-write");
            e.usable = true;
        } else {
            // Claim reports its failure through error, which cable::SystemErrorText turns into the
            // reason shown.
            e.access =
                QStringLiteral("read-write, but in use by another program: %1").arg(cable::SystemErrorText(error));
        }
        // Only this branch can set usable, so devices without read-write access are never chosen
        // as ready.
        return e;
    }
    bool readable;
    // A path starting with '/' is a file-system node and is checked with access(2). Any other path
    // is probed by opening it read-only through the controller's backend.
    if (!path.empty() && path[0] == '/') {
        readable = ::access(path.c_str(), R_OK) == 0;
    } else {
        uint32_t error = 0;
        readable = ctl.Backend().Open(path, HidAccess::Read, error) != nullptr;
    }
    // The note from AccessNote goes in brackets, e.g. "none (note)".
    e.access =
        (readable ? QStringLiteral("read-only (") : QStringLiteral("none (")) + d->AccessNote() + QStringLiteral(")");
    return e;
}

}  // namespace

// Parses its own arguments, lists every device, then picks the cable. It returns 2 for bad
// arguments, 0 for help or a ready cable, and 1 when no cable is found or the chosen one cannot be
// claimed.
int CmdScan(const CliArgs& args) {
    // Declared first, so it outlives the parser, the controller and the devices.
    const auto ownApp = SubcommandApplication();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists every HID device: its name as the window lists it, VID:PID, node, serial number and\n"
                       "the access this user has. '*' marks the cable the window would choose: the first one no other\n"
                       "program holds.\n"
                       "Exit status: 0 when the cable is present and can be used, 1 otherwise."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This text."));
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("List the simulated cable instead of the system's devices."));
    parser.addOption(help);
    parser.addOption(simulate);
    // QCommandLineParser::parse takes the first element as the program name, so "ms42k scan" goes
    // in front of the arguments.
    QStringList list{QStringLiteral("ms42k scan")};
    for (const auto& a : args) list << QString::fromStdString(a);
    // A parse failure has error text; a stray positional argument has none, so the message names
    // it, e.g. "ms42k scan foo" gives "unexpected argument 'foo'".
    if (!parser.parse(list) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
                                ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().value(0))
                                : parser.errorText();
        std::fprintf(stderr, "ms42k scan: %s\nusage: ms42k scan [--simulate]\n", why.toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(help)) {
        // Qt's help text starts with its own usage line; section(…, 1) drops that line so only the
        // hand-written one is printed.
        std::printf("usage: ms42k scan [--simulate]\n\n%s\n",
                    parser.helpText().section(QLatin1Char('\n'), 1).toLocal8Bit().constData());
        return 0;
    }

    std::shared_ptr<HidBackend> backend;
    if (parser.isSet(simulate)) backend = std::make_shared<SimCableBackend>();
    THidDeviceController ctl(nullptr, backend);
    std::vector<Entry> entries;
    std::vector<THidDevice*> taken;
    // Each device found is taken out of the controller by index and described at once. The pointer
    // is kept in taken so it can be deleted afterwards.
    ctl.SetOnEnumerate(THidEnumerateEvent::Bind(&entries, [&](THidDevice*, int32_t i) {
        THidDevice* t = nullptr;
        if (ctl.TakeByIndex(i, t) && t) {
            taken.push_back(t);
            entries.push_back(Describe(t, ctl));
        }
        return true;
    }));
    ctl.EnumerateDevices();
    // The handler captures entries and taken by reference, and ctl outlives both, so the handler
    // is cleared before they go.
    ctl.SetOnEnumerate({});
    // Deleting here is safe for the listing, because each Entry holds only copied strings.
    for (THidDevice* d : taken) delete d;

    // listed keeps the order of entries, so the row index ChooseCable returns and passes to the
    // lambda indexes entries directly.
    std::vector<cable::ListedDevice> listed;
    for (const Entry& e : entries)
        listed.push_back({e.name, e.node, e.serial == QLatin1String("-") ? QString() : e.serial});
    const int cableRow = cable::ChooseCable(listed, QString(), [&](int i) { return entries[size_t(i)].usable; });
    if (entries.empty()) std::fprintf(stderr, "ms42k scan: no HID devices\n");
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // ids is converted with toLatin1, since it holds only hex digits and a colon.
        std::printf("%s %s  %s  %s  serial %s  access %s  id %s\n", int(i) == cableRow ? "*" : " ",
                    e.name.toLocal8Bit().constData(), e.ids.toLatin1().constData(), e.node.toLocal8Bit().constData(),
                    e.serial.toLocal8Bit().constData(), e.access.toLocal8Bit().constData(),
                    e.id.toLocal8Bit().constData());
    }
    if (cableRow < 0) {
        std::fprintf(stderr, "ms42k scan: no USB interface cable (a HID device named \"%s\" without a serial number)\n",
                     cable::kProductName);
        return 1;
    }
    // ChooseCable may return a row whose usable is false, so a found cable still needs this check
    // before exit 0.
    if (!entries[size_t(cableRow)].usable) {
        std::fprintf(stderr, "ms42k scan: the USB interface cable cannot be used\n");
        return 1;
    }
    // All status messages go to standard error, so standard output holds only the listing.
    std::fprintf(stderr, "ms42k scan: the USB interface cable is ready\n");
    return 0;
}
