// HID device controller, its devices and their readers.
#include "link/hidcontroller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "link/hidraw_backend.h"

namespace {

// Live controllers in this process (at most one).
std::atomic<int> gLiveControllers{0};

// Sets the device's InCallback flag for the duration of a controller callback, also when the
// callback raises.
class InCallbackScope {
public:
    explicit InCallbackScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~InCallbackScope() { flag_ = false; }
    InCallbackScope(const InCallbackScope&) = delete;
    InCallbackScope& operator=(const InCallbackScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

QString Utf16Text(const char16_t* units, std::size_t max) {
    std::size_t n = 0;
    while (n < max && units[n] != 0) ++n;
    return QString::fromUtf16(units, static_cast<qsizetype>(n));
}

QString AccessNoteFor(const std::string& path, uint32_t error) {
    QString note =
        QStringLiteral("%1 cannot be opened for reading and writing: %2 (errno %3)")
            .arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(static_cast<int>(error))))
            .arg(error);
    if (error == EACCES || error == EPERM)
        note += QStringLiteral(
                    ". The udev rule file %1 (installed with the program in lib/udev/rules.d) "
                    "gives the desktop's user access to the cable: install it, then plug the cable in again")
                    .arg(QString::fromLatin1(kHidrawUdevRule));
    return note;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

// Wakes the GUI thread for pending hand-overs: readers queue their channel and write an
// eventfd; a socket notifier on the GUI thread serves the queue from the event loop. (Plain
// file-descriptor signalling, so that the reader threads never touch Qt objects.)
struct HidHandOverQueue {
    int fd = -1;
    std::mutex m;
    std::deque<std::weak_ptr<THidDeviceReadThread::Channel>> pending;
    ~HidHandOverQueue() {
        if (fd >= 0) ::close(fd);
    }
    // Reader thread.
    void Post(std::weak_ptr<THidDeviceReadThread::Channel> ch) {
        {
            std::lock_guard lock(m);
            pending.push_back(std::move(ch));
        }
        const uint64_t one = 1;
        if (fd >= 0) {
            const ssize_t n = ::write(fd, &one, sizeof one);
            (void)n;  // a full counter still wakes the GUI thread
        }
    }
};

namespace {

// After a hand-over the GUI thread rests this long before it looks at the queue again: what
// the readers read meanwhile waits in their own queues (never in the device's small one) and
// goes over as one batch. A cable sends about a thousand reports a second, most of them
// without meter data; handing each over as it comes woke the GUI thread for nearly every one.
constexpr int kHandOverRestMs = 15;

// GUI thread: the one queue of the program, with its notifier (owned by the application
// object, so it goes with it).
std::shared_ptr<HidHandOverQueue> TheHandOverQueue() {
    static std::shared_ptr<HidHandOverQueue> queue;
    static QPointer<QSocketNotifier> notifier;
    if (queue && notifier) return queue;
    queue = std::make_shared<HidHandOverQueue>();
    queue->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    QCoreApplication* app = QCoreApplication::instance();
    if (queue->fd >= 0 && app) {
        notifier = new QSocketNotifier(queue->fd, QSocketNotifier::Read, app);
        std::weak_ptr<HidHandOverQueue> weak = queue;
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak] {
            const auto q = weak.lock();
            if (!q) return;
            // The notifier rests after this batch; a report read meanwhile keeps the eventfd
            // readable, so it wakes the GUI thread as soon as the notifier is on again.
            notifier->setEnabled(false);
            QTimer::singleShot(kHandOverRestMs, Qt::CoarseTimer, notifier, [] {
                if (notifier) notifier->setEnabled(true);
            });
            uint64_t count = 0;
            const ssize_t n = ::read(q->fd, &count, sizeof count);
            (void)n;
            for (;;) {
                std::weak_ptr<THidDeviceReadThread::Channel> next;
                {
                    std::lock_guard lock(q->m);
                    if (q->pending.empty()) break;
                    next = std::move(q->pending.front());
                    q->pending.pop_front();
                }
                if (auto ch = next.lock()) THidDeviceReadThread::ServeHandOver(ch);
            }
        });
    }
    return queue;
}

}  // namespace

// The hand-over between a reader thread and the GUI thread. The reader reads ahead: every
// report and every read error goes, in order, into the channel's queue, so the system's small
// report queue of the device never overflows while the GUI thread is busy. The first entry
// queued after a served batch wakes the GUI thread once; Serve then hands the whole batch
// over in order, one entry at a time, each handled whole before the next. Serve runs on the
// GUI thread, either from the event loop or from StopReader, which serves what has been read
// while it waits for the thread to end.
// What a reader has read and not handed over when its handler stopped it: the device's next
// reader hands it over first (a closed read handle would have kept it the same way).
struct HidReadAhead {
    enum class Kind { Data, Error };
    struct Entry {
        Kind kind = Kind::Data;
        uint32_t error = 0;
        std::vector<uint8_t> report;  // report ID first
    };
    std::deque<Entry> entries;
};

struct THidDeviceReadThread::Channel {
    using Kind = HidReadAhead::Kind;
    using Entry = HidReadAhead::Entry;
    // Reports read ahead and not yet handed over; at the limit the reader waits.
    static constexpr std::size_t kReadAheadLimit = 8192;

    std::mutex m;
    std::condition_variable cv;
    bool terminated = false;  // the termination signal
    bool finished = false;    // the loop has ended
    bool failed = false;      // a handler raised: the loop ends
    bool posted = false;      // a wake-up for the queued entries is on its way
    bool serving = false;     // the GUI thread is handing a batch over
    bool cut = false;         // a handler stopped this reader: the rest of its batch is dropped
    std::deque<Entry> queue;
    // GUI-thread fields.
    THidDeviceReadThread* reader = nullptr;
    std::shared_ptr<HidHandOverQueue> wake;
    bool stopping = false;  // a Stop is waiting for the thread
    // A reader stopped from inside its own hand-over: freed when that hand-over ends.
    std::unique_ptr<THidDeviceReadThread> orphan;
    std::thread thread;
    std::size_t reportLength = 0;
    // The device's store for what is left when a handler stops this reader.
    std::weak_ptr<HidReadAhead> leftover;

    // Reader thread: the loop is to end (termination, a handler that raised or stopped it).
    bool Ended() {
        std::lock_guard lock(m);
        return terminated || failed || cut;
    }

    // GUI thread: hands over the entries queued so far, in order.
    static void Serve(const std::shared_ptr<Channel>& ch) {
        std::deque<Entry> batch;
        {
            std::lock_guard lock(ch->m);
            if (ch->serving || ch->failed || ch->cut) return;
            batch.swap(ch->queue);
            ch->posted = false;
            if (batch.empty()) return;
            ch->serving = true;
        }
        ch->cv.notify_all();  // room in the queue again
        bool failed = false;
        std::size_t done = 0;
        for (Entry& e : batch) {
            ++done;
            try {
                // The device and this channel's reader may be gone once a handler returns (a
                // handler may stop the reader or give the device back): that sets `cut`, and
                // nothing of them is touched after it.
                THidDevice* device = ch->reader->Device_;
                if (e.kind == Kind::Data) {
                    if (device->DataHandler_) {
                        const THidDataEvent handler = device->DataHandler_;
                        handler(device, e.report[0], e.report.data() + 1, static_cast<uint16_t>(e.report.size() - 1));
                    }
                } else if (device->DataErrorHandler_) {
                    const THidDataErrorEvent handler = device->DataErrorHandler_;
                    handler(device, e.error);
                }
            } catch (...) {
                failed = true;
            }
            std::lock_guard lock(ch->m);
            if (failed) ch->failed = true;
            if (failed || ch->cut) break;
        }
        std::unique_ptr<THidDeviceReadThread> orphan;
        bool again = false;
        {
            std::lock_guard lock(ch->m);
            ch->serving = false;
            if (ch->cut && !ch->failed) {
                if (const auto store = ch->leftover.lock()) {
                    for (std::size_t i = done; i < batch.size(); ++i) store->entries.push_back(std::move(batch[i]));
                    for (Entry& e : ch->queue) store->entries.push_back(std::move(e));
                }
            }
            if (ch->failed || ch->cut) ch->queue.clear();
            orphan = std::move(ch->orphan);
            // Entries queued while a nested event loop of a handler found this batch running
            // were not served there: they get a wake-up of their own.
            if (!ch->queue.empty() && !ch->stopping) {
                ch->posted = true;
                again = true;
            }
        }
        ch->cv.notify_all();
        if (again) ch->wake->Post(ch);
        if (orphan) {
            if (orphan->Channel_->thread.joinable()) orphan->Channel_->thread.join();
            orphan.reset();
        }
    }

    // Reader thread: queues one entry and wakes the GUI thread when no wake-up is on its way:
    // what is read while a wake-up is on its way, or while a batch is handed over, goes with
    // the next batch. false when the loop is to end (a handler raised or stopped the reader).
    static bool Push(const std::shared_ptr<Channel>& ch, Entry e) {
        bool wake = false;
        {
            std::unique_lock lock(ch->m);
            ch->cv.wait(lock, [&] {
                return ch->queue.size() < kReadAheadLimit || ch->failed || ch->cut || ch->terminated;
            });
            if (ch->failed || ch->cut) return false;
            // At the limit after termination: the entry is dropped (nothing serves it any more).
            if (ch->queue.size() >= kReadAheadLimit) return true;
            ch->queue.push_back(std::move(e));
            if (!ch->posted) wake = ch->posted = true;
        }
        ch->cv.notify_all();  // a StopReader waiting for the thread serves it
        if (wake) ch->wake->Post(ch);
        return true;
    }

    // Reader thread: waits up to ms for the termination signal.
    void Pause(int32_t ms) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return terminated; });
    }
};

THidDeviceReadThread::THidDeviceReadThread(THidDevice* device)
    : Device_(device), Channel_(std::make_shared<Channel>()) {
    Channel_->reader = this;
    Channel_->wake = TheHandOverQueue();
    const HIDP_CAPS caps = device->QueryCaps();
    Channel_->reportLength = caps.InputReportByteLength;
    Channel_->leftover = device->ReadAhead_;
    // What the previous reader left is handed over first.
    Channel_->queue = std::move(device->ReadAhead_->entries);
    device->ReadAhead_->entries.clear();
}

THidDeviceReadThread::~THidDeviceReadThread() {
    // Only reached for an ended and joined thread, or one that never ran.
    if (Channel_->thread.joinable()) {
        {
            std::lock_guard lock(Channel_->m);
            Channel_->terminated = true;
        }
        Channel_->cv.notify_all();
        Channel_->thread.join();
    }
}

void THidDeviceReadThread::ServeHandOver(const std::shared_ptr<Channel>& ch) { Channel::Serve(ch); }

bool THidDeviceReadThread::Finished() const {
    std::lock_guard lock(Channel_->m);
    return Channel_->finished;
}

void THidDeviceReadThread::Resume() {
    bool wake = false;
    {
        std::lock_guard lock(Channel_->m);
        if (!Channel_->queue.empty()) wake = Channel_->posted = true;
    }
    if (wake) Channel_->wake->Post(Channel_);
    Channel_->thread = std::thread([this] { Execute(); });
}

bool THidDeviceReadThread::Stop(std::unique_ptr<THidDeviceReadThread>& self) {
    const std::shared_ptr<Channel> ch = Channel_;
    bool inOwnHandOver;
    {
        std::lock_guard lock(ch->m);
        ch->terminated = true;
        inOwnHandOver = ch->serving;
        if (inOwnHandOver) ch->cut = true;
    }
    ch->cv.notify_all();
    if (inOwnHandOver) {
        // Waiting here would wait for the handler below us on the stack: the hand-over frees
        // the reader when it ends, and what is still queued is dropped.
        ch->orphan = std::move(self);
        return false;
    }
    ch->stopping = true;
    // What has been read is handed over even when termination was signalled meanwhile, so no
    // report is lost between readers.
    for (;;) {
        {
            std::unique_lock lock(ch->m);
            ch->cv.wait(lock, [&] { return !ch->queue.empty() || ch->finished || ch->failed || ch->cut; });
            if (ch->queue.empty() || ch->failed || ch->cut) break;
        }
        Channel::Serve(ch);
    }
    // The loop above ends only with the queue empty and the thread finished (nothing pushes
    // any more), or with a handler that raised: nothing is left to hand over after the join.
    if (ch->thread.joinable()) ch->thread.join();
    return true;
}

void THidDeviceReadThread::Execute() {
    const std::shared_ptr<Channel> ch = Channel_;
    THidDevice* const device = Device_;
    std::vector<uint8_t> buffer(ch->reportLength, 0);
    std::shared_ptr<HidHandle> handle;
    bool pending = false;  // a read timed out and was not given up yet

    // The device is alive while termination has not been signalled; after the signal the
    // loop touches only its own handle copy.
    while (!ch->Ended()) {
        if (pending && handle) handle->CancelRead();
        pending = false;
        std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        uint32_t error = 0;
        handle = device->OpenRead(error);
        if (!handle) {
            if (!Channel::Push(ch, {Channel::Kind::Error, error, {}})) break;
            if (ch->Ended()) break;
            ch->Pause(device->ReaderSleepTime());
            continue;
        }
        HidReadResult r;
        for (;;) {
            r = handle->Read(buffer.data(), buffer.size(), device->ReaderSleepTime());
            if (r.status != HidReadStatus::Timeout) break;
            pending = true;
            if (ch->Ended()) break;
        }
        if (r.status == HidReadStatus::Timeout) break;  // terminated while waiting
        pending = false;
        if (r.status == HidReadStatus::Report) {
            // A report that has been read is handed over even when termination was signalled
            // meanwhile: StopReader serves it, so no report is lost between readers.
            const uint32_t n = std::min<uint32_t>(r.bytes, static_cast<uint32_t>(buffer.size()));
            if (n > 0 && !Channel::Push(ch, {Channel::Kind::Data, 0, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)}))
                break;
        } else if (r.status == HidReadStatus::Failed) {
            if (!Channel::Push(ch, {Channel::Kind::Error, r.error, {}})) break;
            if (ch->Ended()) break;
            ch->Pause(device->ReaderSleepTime());
        }
        // Aborted: nothing to hand over; the next read starts.
    }
    if (pending && handle) handle->CancelRead();
    handle.reset();
    {
        std::lock_guard lock(ch->m);
        ch->finished = true;
    }
    ch->cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Device

THidDevice::THidDevice(std::unique_ptr<THidPnPInfo> info, THidDeviceController* controller)
    : Controller_(controller), Backend_(controller->Backend_), DeviceInfo_(std::move(info)), ReadAhead_(std::make_shared<HidReadAhead>()) {
    SetDataHandler(controller->OnDeviceData_);
    DataErrorHandler_ = controller->OnDeviceDataError_;
    UnplugHandler_ = controller->OnDeviceUnplug_;

    uint32_t error = 0;
    MainHandle_ = Backend().Open(DeviceInfo_->DevicePath, HidAccess::ReadWrite, error);
    ReadWriteAccess_ = MainHandle_ != nullptr;
    if (!MainHandle_) {
        AccessNote_ = AccessNoteFor(DeviceInfo_->DevicePath, error);
        uint32_t ignored = 0;
        MainHandle_ = Backend().Open(DeviceInfo_->DevicePath, HidAccess::None, ignored);
    }
    if (!MainHandle_) throw EControllerError("device cannot be opened");
    HiddAttributes_.Size = 12;
    if (!MainHandle_->GetAttributes(HiddAttributes_)) {
        CloseMain();
        throw EControllerError("device cannot be identified");
    }
    HiddAttributes_.Size = 12;
    CloseMain();
}

THidDevice::~THidDevice() {
    const THidDataEvent dataHandler = DataHandler_;
    const THidPlugEvent unplugHandler = UnplugHandler_;
    SetDataHandler({});
    UnplugHandler_ = {};
    CloseMain();
    CloseRead();
    HavePreparsed_ = false;

    if (THidDeviceController* c = Controller_) {
        auto it = std::find(c->Devices.begin(), c->Devices.end(), this);
        if (it != c->Devices.end()) {
            const std::size_t pos = static_cast<std::size_t>(it - c->Devices.begin());
            THidDevice* fresh = nullptr;
            if (Plugged()) {
                try {
                    fresh = new THidDevice(std::make_unique<THidPnPInfo>(*DeviceInfo_), c);
                } catch (const std::exception&) {
                    // The interface cannot be opened or identified any more: the position
                    // leaves the list, as for a removed device.
                    fresh = nullptr;
                }
            }
            if (fresh) {
                fresh->SetDataHandler(dataHandler);
                fresh->UnplugHandler_ = unplugHandler;
                fresh->SetReaderSleepTime(ReaderSleepTime());
                c->Devices[pos] = fresh;
            } else {
                c->Devices.erase(c->Devices.begin() + static_cast<std::ptrdiff_t>(pos));
            }
        }
    }
}

void THidDevice::OpenMain() {
    if (!Accessible() || MainHandle_) return;
    uint32_t error = 0;
    MainHandle_ = Backend().Open(DeviceInfo_->DevicePath, HidAccess::ReadWrite, error);
    ReadWriteAccess_ = MainHandle_ != nullptr;
    if (MainHandle_) {
        AccessNote_.clear();
    } else {
        AccessNote_ = AccessNoteFor(DeviceInfo_->DevicePath, error);
        uint32_t ignored = 0;
        MainHandle_ = Backend().Open(DeviceInfo_->DevicePath, HidAccess::None, ignored);
    }
}

void THidDevice::CloseMain() {
    if (MainHandle_) {
        MainHandle_->Close();
        MainHandle_.reset();
    }
}

void THidDevice::CloseRead() {
    std::shared_ptr<HidHandle> h;
    {
        std::lock_guard lock(ReadMutex_);
        h = std::move(ReadHandle_);
        ReadHandle_.reset();
    }
    if (h) h->Close();
}

std::shared_ptr<HidHandle> THidDevice::OpenRead(uint32_t& error) {
    std::lock_guard lock(ReadMutex_);
    if (!Accessible()) {
        error = ENODEV;
        return nullptr;
    }
    if (!ReadHandle_) {
        error = 0;
        ReadHandle_ = Backend().Open(DeviceInfo_->DevicePath, HidAccess::Read, error);
        if (!ReadHandle_ && error == 0) error = EIO;
    }
    return ReadHandle_;
}

bool THidDevice::EnsurePreparsed() {
    if (!HavePreparsed_) {
        OpenMain();
        if (MainHandle_) {
            HIDP_CAPS caps{};
            if (MainHandle_->GetCaps(caps)) {
                Preparsed_ = caps;
                HavePreparsed_ = true;
            }
            CloseMain();
        }
    }
    return HavePreparsed_;
}

HIDP_CAPS THidDevice::QueryCaps() {
    HIDP_CAPS caps{};
    if (EnsurePreparsed()) caps = Preparsed_;
    return caps;
}

QString THidDevice::ProductText() {
    if (ProductText_.isEmpty()) {
        OpenMain();
        if (MainHandle_) {
            char16_t buffer[kHidStringUnits] = {};
            if (MainHandle_->GetProductString(buffer, kHidStringUnits))
                ProductText_ = Utf16Text(buffer, kHidStringUnits);
        }
        CloseMain();
    }
    return ProductText_;
}

QString THidDevice::SerialText() {
    if (SerialText_.isEmpty()) {
        OpenMain();
        if (MainHandle_) {
            char16_t serial[kHidStringUnits] = {};
            if (MainHandle_->GetSerialNumberString(serial, kHidStringUnits)) {
                // Some devices answer the serial-number query with their language list
                // (string descriptor 0): such an answer is not a serial number.
                char16_t languages[kHidStringUnits];
                std::fill(std::begin(languages), std::end(languages), char16_t{0xFFFF});
                MainHandle_->GetIndexedString(0, languages, kHidStringUnits);
                std::size_t n = 0;
                for (std::size_t k = kHidStringUnits; k-- > 0;) {
                    if (languages[k] == 0xFFFF) continue;
                    n = languages[k] == 0 ? k : k + 1;
                    break;
                }
                bool differs = false;
                for (std::size_t k = 0; k < n; ++k) {
                    if (serial[k] != languages[k]) {
                        differs = true;
                        break;
                    }
                }
                if (differs) SerialText_ = Utf16Text(serial, kHidStringUnits);
            }
        }
        CloseMain();
    }
    return SerialText_;
}

bool THidDevice::SendFeature(const uint8_t* buffer, uint32_t length) {
    OpenMain();
    LastWriteError_ = Plugged() ? EACCES : ENODEV;
    if (!MainHandle_) return false;
    if (MainHandle_->SetFeature(buffer, length)) {
        LastWriteError_ = 0;
        return true;
    }
    LastWriteError_ = MainHandle_->LastError() ? MainHandle_->LastError() : EIO;
    return false;
}

bool THidDevice::WriteReport(const uint8_t* buffer, uint32_t count, uint32_t& written) {
    written = 0;
    OpenMain();
    LastWriteError_ = Plugged() ? EACCES : ENODEV;
    if (!MainHandle_) return false;
    if (MainHandle_->Write(buffer, count, written)) {
        LastWriteError_ = 0;
        return true;
    }
    LastWriteError_ = MainHandle_->LastError() ? MainHandle_->LastError() : EIO;
    return false;
}

std::shared_ptr<void> THidDevice::Claim(uint32_t& error) {
    error = 0;
    if (!Plugged()) {
        error = ENODEV;
        return nullptr;
    }
    return Backend().Claim(DeviceInfo_->DevicePath, error);
}

void THidDevice::SetDataHandler(const THidDataEvent& handler) {
    if (!handler) StopReader();
    DataHandler_ = handler;
    StartReader();
}

void THidDevice::SetReaderSleepTime(int32_t milliseconds) {
    if (milliseconds >= 10 && milliseconds <= 10000) ReaderSleepTime_ = milliseconds;
}

void THidDevice::StartReader() {
    if (DataHandler_ && Plugged() && Taken() && ReadWriteAccess_ && !Reader_) {
        // The read handle is opened here, before the caller goes on: a request written right
        // after this finds its answer queued for the reader, however late the thread runs.
        // (A failure is the thread's to report.)
        uint32_t error = 0;
        OpenRead(error);
        Reader_.reset(new THidDeviceReadThread(this));
        Reader_->Resume();
    }
}

void THidDevice::StopReader() {
    if (!Reader_) return;
    if (Reader_->Channel_->stopping) return;  // an outer StopReader is already waiting
    if (Reader_->Stop(Reader_)) Reader_.reset();
}

void THidDevice::DiscardQueuedInput() {
    if (Reader_) return;
    ReadAhead_->entries.clear();
    CloseRead();
}

void THidDevice::MarkUnplugged() {
    {
        // Under the read lock: a reader opening its handle sees either the handle closed
        // below or the device unplugged, never a fresh handle after the close.
        std::lock_guard lock(ReadMutex_);
        Plugged_ = false;
    }
    CloseMain();
    CloseRead();
    const THidPlugEvent handler = UnplugHandler_;
    UnplugHandler_ = {};
    if (handler) handler(this);
}

// ---------------------------------------------------------------------------------------------
// Controller

THidDeviceController::THidDeviceController(QObject* owner, std::shared_ptr<HidBackend> backend)
    : QObject(owner), Backend_(backend ? std::move(backend) : MakeHidrawBackend()) {
    int expected = 0;
    if (!gLiveControllers.compare_exchange_strong(expected, 1))
        throw EControllerError("Only one THidDeviceController allowed per program");
    Counted_ = true;
    try {
        Devices = ScanInterfaces();
    } catch (...) {
        gLiveControllers = 0;
        throw;
    }
    if (Backend_->Available()) Backend_->Watch([this] { DeviceChange(); });
}

THidDeviceController::~THidDeviceController() {
    if (Counted_) gLiveControllers = 0;
    OnDeviceChange_ = {};
    OnDeviceUnplug_ = {};
    OnEnumerate_ = {};
    Backend_->Watch({});
    const std::vector<THidDevice*> devices = std::move(Devices);
    Devices.clear();
    for (THidDevice* d : devices) {
        d->Controller_ = nullptr;
        if (d->Taken())
            d->MarkUnplugged();  // the application still holds it and deletes it later
        else
            delete d;
    }
}

std::vector<THidDevice*> THidDeviceController::ScanInterfaces() {
    std::vector<THidDevice*> list;
    if (!Backend_->Available()) return list;
    for (const HidInterfaceInfo& info : Backend_->Enumerate()) {
        try {
            list.push_back(new THidDevice(std::make_unique<THidPnPInfo>(info.instance, info.path), this));
        } catch (const std::exception&) {
            // An interface that cannot be opened or identified is left out.
        }
    }
    return list;
}

void THidDeviceController::CallInside(THidDevice* d, const std::function<void()>& f) {
    InCallbackScope scope(d->InCallback_);
    f();
}

void THidDeviceController::DeviceChange() {
    std::vector<std::unique_ptr<THidDevice>> fresh;
    for (THidDevice* d : ScanInterfaces()) fresh.emplace_back(d);
    bool changed = false;

    // Removals, from the last position to the first.
    for (std::size_t i = Devices.size(); i-- > 0;) {
        if (i >= Devices.size()) continue;  // a handler shortened the list
        THidDevice* d = Devices[i];
        const bool present = d->Plugged() && std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) {
                                 return f->DeviceInfo().DevInst == d->DeviceInfo().DevInst;
                             });
        if (present) continue;
        changed = true;
        d->MarkUnplugged();
        if (OnRemoval_) CallInside(d, [&] { OnRemoval_(d); });
        // The handler may have given the device back (deleted it).
        auto it = std::find(Devices.begin(), Devices.end(), d);
        if (it == Devices.end()) continue;
        if (!d->Taken()) {
            Devices.erase(it);
            d->Controller_ = nullptr;
            delete d;
        }
    }

    // Duplicates of devices still listed.
    for (auto& f : fresh) {
        const bool listed = std::any_of(Devices.begin(), Devices.end(), [&](THidDevice* d) {
            return d->Plugged() && d->DeviceInfo().DevInst == f->DeviceInfo().DevInst;
        });
        if (listed) {
            f->Controller_ = nullptr;
            f.reset();
        }
    }

    // Arrivals, in scan order.
    for (auto& f : fresh) {
        if (!f) continue;
        THidDevice* d = f.release();
        Devices.push_back(d);
        changed = true;
        if (OnArrival_) CallInside(d, [&] { OnArrival_(d); });
    }

    if ((changed || !ChangeReported) && OnDeviceChange_) OnDeviceChange_(this);
}

int32_t THidDeviceController::EnumerateDevices() {
    int32_t count = 0;
    const std::size_t n = Devices.size();
    for (std::size_t i = 0; i < n && i < Devices.size(); ++i) {
        THidDevice* d = Devices[i];
        if (!d->Plugged()) continue;
        ++count;
        bool goOn = true;
        const bool haveHandler = static_cast<bool>(OnEnumerate_);
        if (haveHandler) CallInside(d, [&] { goOn = OnEnumerate_(d, static_cast<int32_t>(i)); });
        if (i < Devices.size() && Devices[i] == d && !d->Taken()) {
            d->CloseMain();
            d->CloseRead();
        }
        if (!haveHandler || !goOn) break;
    }
    return count;
}

bool THidDeviceController::TakeByIndex(int32_t i, THidDevice*& HidDev) {
    HidDev = nullptr;
    if (i < 0 || static_cast<std::size_t>(i) >= Devices.size()) return false;
    THidDevice* d = Devices[static_cast<std::size_t>(i)];
    if (d->Taken()) return false;
    d->Taken_ = true;
    HidDev = d;
    d->StartReader();
    return true;
}

void THidDeviceController::SetDevThreadSleepTime(int32_t value) {
    if (value == DevThreadSleepTime_) return;
    for (THidDevice* d : std::vector<THidDevice*>(Devices))
        if (d->ReaderSleepTime() == DevThreadSleepTime_) d->SetReaderSleepTime(value);
    DevThreadSleepTime_ = value;
}

void THidDeviceController::SetOnDeviceChange(const TNotifyEvent& e) {
    if (e == OnDeviceChange_) return;
    OnDeviceChange_ = e;
    DeviceChange();
    ChangeReported = true;
}

void THidDeviceController::SetOnDeviceData(const THidDataEvent& e) {
    if (e == OnDeviceData_) return;
    for (THidDevice* d : std::vector<THidDevice*>(Devices))
        if (d->DataHandler_ == OnDeviceData_) d->SetDataHandler(e);
    OnDeviceData_ = e;
}

void THidDeviceController::SetOnDeviceDataError(const THidDataErrorEvent& e) {
    if (e == OnDeviceDataError_) return;
    for (THidDevice* d : Devices)
        if (d->DataErrorHandler_ == OnDeviceDataError_) d->DataErrorHandler_ = e;
    OnDeviceDataError_ = e;
}

void THidDeviceController::SetOnDeviceUnplug(const THidPlugEvent& e) {
    if (e == OnDeviceUnplug_) return;
    for (THidDevice* d : Devices)
        if (d->UnplugHandler_ == OnDeviceUnplug_) d->UnplugHandler_ = e;
    OnDeviceUnplug_ = e;
}
