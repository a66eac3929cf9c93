// Scriptable in-process HID backend.
#include "support/hidsim_backend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
// Copies at most units code units and adds a terminator only when room is left and the text does
// not already end in one. For example, "ab" into 5 units gives 'a','b',0, while into 2 units it
// gives 'a','b' with no terminator.
void StoreString(const std::u16string& text, char16_t* buffer, std::size_t units) {
    const std::size_t n = std::min(text.size(), units);
    std::copy_n(text.data(), n, buffer);
    if (n < units && (text.empty() || text.back() != u'\0')) buffer[n] = 0;
}
}  // namespace

// Each handle shares the Device record with the backend and reads or changes it only under the
// backend's mutex m_. The closed_ flag belongs to the handle alone, so closing one handle leaves
// other handles to the same device working.
class HidSimBackend::Handle : public HidHandle {
public:
    Handle(HidSimBackend* backend, std::shared_ptr<Device> device, HidAccess access)
        : backend_(backend), device_(std::move(device)), access_(access) {}
    ~Handle() override { Close(); }

    // Fails on a closed handle, on an unplugged device, or when the profile is marked not
    // identifiable.
    bool GetAttributes(HIDD_ATTRIBUTES& attributes) override {
        std::lock_guard lock(backend_->m_);
        if (!Usable() || !device_->profile.identifiable) return false;
        attributes = device_->profile.attributes;
        return true;
    }
    bool GetCaps(HIDP_CAPS& caps) override {
        std::lock_guard lock(backend_->m_);
        if (!Usable() || !device_->profile.caps) return false;
        caps = *device_->profile.caps;
        return true;
    }
    bool GetProductString(char16_t* buffer, std::size_t units) override {
        return Text(device_->profile.product, buffer, units);
    }
    bool GetSerialNumberString(char16_t* buffer, std::size_t units) override {
        return Text(device_->profile.serial, buffer, units);
    }
    bool GetIndexedString(int index, char16_t* buffer, std::size_t units) override {
        if (index != 0) return false;
        return Text(device_->profile.languages, buffer, units);
    }
    // Accepted feature reports are kept per device, in order, for Features(). Only a ReadWrite
    // handle can send them, and only while the profile accepts features.
    bool SetFeature(const uint8_t* report, std::size_t length) override {
        std::lock_guard lock(backend_->m_);
        if (!Usable() || access_ != HidAccess::ReadWrite || !device_->profile.acceptsFeature) return false;
        device_->features.emplace_back(report, report + length);
        return true;
    }
    bool Write(const uint8_t* report, std::size_t length, uint32_t& written) override {
        std::lock_guard lock(backend_->m_);
        // Reset before the checks so that a refused write reports zero bytes written.
        written = 0;
        if (!Usable() || access_ != HidAccess::ReadWrite || !device_->profile.acceptsWrite) return false;
        device_->writes.emplace_back(report, report + length);
        written = static_cast<uint32_t>(length);
        return true;
    }
    HidReadResult Read(uint8_t* buffer, std::size_t length, int32_t timeoutMs) override {
        std::unique_lock lock(backend_->m_);
        // Every call is counted, including calls that fail at once.
        ++device_->readsStarted;
        if (closed_) return {HidReadStatus::Aborted, 0, 0};
        if (access_ == HidAccess::None) return {HidReadStatus::Failed, 0, EBADF};
        if (!device_->present) return {HidReadStatus::Failed, 0, ENODEV};
        // A negative timeout is treated as zero, which makes the call a single check of the queue.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        const bool ready = backend_->cv_.wait_until(
            lock, deadline, [&] { return closed_ || !device_->present || !device_->input.empty(); });
        if (!ready) return {HidReadStatus::Timeout, 0, 0};
        // Checked in this order after waking: a Close from another thread wins over queued input,
        // and unplugging wins over input too.
        if (closed_) return {HidReadStatus::Aborted, 0, 0};
        if (!device_->present) return {HidReadStatus::Failed, 0, ENODEV};
        Input in = std::move(device_->input.front());
        device_->input.pop_front();
        // staleInput counts the entries at the front of the queue that a closed reading handle
        // left behind. Each pop uses up one of them, so the next Open of a Read handle drops only
        // those still unread.
        if (device_->staleInput > 0) --device_->staleInput;
        if (in.isError) return {HidReadStatus::Failed, 0, in.error};
        // A report longer than the caller's buffer is cut to fit, and its extra bytes are lost.
        const std::size_t n = std::min(in.report.size(), length);
        std::copy_n(in.report.data(), n, buffer);
        return {HidReadStatus::Report, static_cast<uint32_t>(n), 0};
    }
    // Only counts the request for Cancels(). A blocked Read still ends only by timeout, by Close,
    // by unplugging or when input arrives.
    void CancelRead() override {
        std::lock_guard lock(backend_->m_);
        ++device_->cancels;
    }
    // A second call returns early because of closed_, so the open-handle count drops once per
    // handle. The notify comes after the lock is released and wakes a Read blocked on this handle,
    // which then returns Aborted.
    void Close() override {
        {
            std::lock_guard lock(backend_->m_);
            if (closed_) return;
            closed_ = true;
            --device_->openHandles;
            // As hidraw drops the reports queued for a file that is closed, the input not read
            // through a closed reading handle is not seen by the next one (it stays countable
            // as pending until that one opens).
            if (access_ == HidAccess::Read) device_->staleInput = device_->input.size();
        }
        backend_->cv_.notify_all();
    }

private:
    // Under the backend's lock.
    bool Usable() const { return !closed_ && device_->present; }
    // Strings in the profile are optional. An absent string makes the query fail, just as a closed
    // handle or an unplugged device does.
    bool Text(const std::optional<std::u16string>& text, char16_t* buffer, std::size_t units) {
        std::lock_guard lock(backend_->m_);
        if (!Usable() || !text) return false;
        StoreString(*text, buffer, units);
        return true;
    }

    HidSimBackend* backend_;
    std::shared_ptr<Device> device_;
    HidAccess access_;
    bool closed_ = false;
};

HidSimBackend::~HidSimBackend() = default;

bool HidSimBackend::Available() const {
    std::lock_guard lock(m_);
    return available_;
}

// Only Enumerate looks at this flag. Open by path still works while the backend is unavailable.
void HidSimBackend::SetAvailable(bool available) {
    std::lock_guard lock(m_);
    available_ = available;
}

// Lists only devices that are plugged in, in plug order. Unplug takes a device out of devices_ but
// leaves it in all_.
std::vector<HidInterfaceInfo> HidSimBackend::Enumerate() {
    std::lock_guard lock(m_);
    std::vector<HidInterfaceInfo> list;
    if (!available_) return list;
    for (const auto& d : devices_) list.push_back({d->path, d->instance});
    return list;
}

std::shared_ptr<HidHandle> HidSimBackend::Open(const std::string& path, HidAccess access, uint32_t& error) {
    std::lock_guard lock(m_);
    auto it = all_.find(path);
    if (it == all_.end() || !it->second->present || !it->second->profile.openable) {
        error = ENOENT;
        return nullptr;
    }
    Device& d = *it->second;
    // Counted before the access check, so refused openings appear in Openings() too.
    ++d.openings[access];
    // Any access other than None is refused on a profile that is not writable, including a
    // read-only open.
    if (access != HidAccess::None && !d.profile.writable) {
        error = EACCES;
        return nullptr;
    }
    ++d.openHandles;
    if (access == HidAccess::Read) {
        // For example, with 5 queued entries and staleInput 3, the first 3 are dropped and 2
        // remain for the new handle.
        d.input.erase(d.input.begin(), d.input.begin() + std::ptrdiff_t(std::min(d.staleInput, d.input.size())));
        d.staleInput = 0;
    }
    return std::make_shared<Handle>(this, it->second, access);
}

// Paths are numbered from 1 in plug order. The change notice is sent after the lock is released,
// so a handler that calls back into the backend does not find it held.
std::string HidSimBackend::Plug(const HidSimDeviceProfile& profile, bool announce) {
    std::string path;
    {
        std::lock_guard lock(m_);
        ++next_;
        auto d = std::make_shared<Device>();
        d->path = path = "sim:hid" + std::to_string(next_);
        d->instance = "sim-instance-" + std::to_string(next_);
        d->profile = profile;
        devices_.push_back(d);
        all_[path] = d;
    }
    if (announce) NotifyDeviceChange();
    return path;
}

void HidSimBackend::Unplug(const std::string& path, bool announce) {
    {
        std::lock_guard lock(m_);
        auto it = all_.find(path);
        if (it == all_.end()) return;
        // The Device stays in all_, so its counters can still be read. Handles already open share
        // it and see present go false.
        it->second->present = false;
        devices_.erase(std::remove(devices_.begin(), devices_.end(), it->second), devices_.end());
    }
    // Wakes any Read blocked on this device, which then fails with ENODEV.
    cv_.notify_all();
    if (announce) NotifyDeviceChange();
}

void HidSimBackend::Modify(const std::string& path, const HidSimDeviceProfile& profile) {
    std::lock_guard lock(m_);
    // This also works on an unplugged device. Open handles see the new profile on their next call
    // because they share the Device.
    if (auto it = all_.find(path); it != all_.end()) it->second->profile = profile;
}

void HidSimBackend::PushReport(const std::string& path, std::vector<uint8_t> report) {
    {
        std::lock_guard lock(m_);
        auto it = all_.find(path);
        if (it == all_.end()) return;
        // Entries are queued in order and each one is taken by a single Read. An error entry
        // (below) makes that Read fail with its code.
        it->second->input.push_back(Input{false, 0, std::move(report)});
    }
    cv_.notify_all();
}

void HidSimBackend::PushReadError(const std::string& path, uint32_t error) {
    {
        std::lock_guard lock(m_);
        auto it = all_.find(path);
        if (it == all_.end()) return;
        it->second->input.push_back(Input{true, error, {}});
    }
    cv_.notify_all();
}

// Takes no lock of its own, so callers must hold m_. It also finds devices that are unplugged.
std::shared_ptr<HidSimBackend::Device> HidSimBackend::Find(const std::string& path) const {
    auto it = all_.find(path);
    return it == all_.end() ? nullptr : it->second;
}

std::vector<std::vector<uint8_t>> HidSimBackend::Features(const std::string& path) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    // Returns a copy, so the caller can keep it after the lock is released.
    return d ? d->features : std::vector<std::vector<uint8_t>>{};
}

std::vector<std::vector<uint8_t>> HidSimBackend::Writes(const std::string& path) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    return d ? d->writes : std::vector<std::vector<uint8_t>>{};
}

int HidSimBackend::Openings(const std::string& path, HidAccess access) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    if (!d) return 0;
    auto it = d->openings.find(access);
    return it == d->openings.end() ? 0 : it->second;
}

int HidSimBackend::OpenHandles(const std::string& path) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    return d ? d->openHandles : 0;
}

int HidSimBackend::Cancels(const std::string& path) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    return d ? d->cancels : 0;
}

// The count includes entries left stale by a closed reading handle until the next Read open drops
// them.
std::size_t HidSimBackend::PendingInput(const std::string& path) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    return d ? d->input.size() : 0;
}

int HidSimBackend::ReadsStarted(const std::string& path) const {
    std::lock_guard lock(m_);
    auto d = Find(path);
    return d ? d->readsStarted : 0;
}
