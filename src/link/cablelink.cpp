/*
 * Handles the cable's data with no widgets and no HID I/O: hex text for the device log, joining
 * input reports into bursts and frames, the watchdog's counters, the feature and request buffers,
 * device names and ids, and picking the cable from a device list. Both HandleInputReport overloads
 * go through the one HandleReport, which writes through the references in CableVars, so the
 * caller's own storage is updated. The ReportOutcome it returns tells the caller what to log,
 * show, decode or request next. The remaining functions are pure helpers whose results the caller
 * sends or shows.
 */
#include "link/cablelink.h"

#include <algorithm>
#include <cstring>

namespace cable {

std::string HexText(const uint8_t* bytes, size_t count) { return BytesToHex(bytes, count); }

std::string HexBytesLine(const uint8_t* bytes, size_t count) {
    std::string out;
    out.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        AppendHexByte(out, bytes[i]);
        out.push_back(' ');
    }
    return out;
}

std::string ReportLine(uint8_t reportId, const uint8_t* data, uint16_t size) {
    std::string line = "R ";
    AppendHexByte(line, reportId);
    line += "  ";
    line += HexBytesLine(data, size);
    return line;
}

namespace {
// v is passed by value, but every member is a reference, so each write lands in the caller's
// state. A count of 1 to 9 in the first byte's low nibble marks meter data; an empty report, or a
// count of 0 or 10 to 15, ends any pending burst. Example: bytes 03 5A 01 02 have count 3 and
// append "5A0102".
ReportOutcome HandleReport(CableVars v, FrameGate* gate, uint8_t reportId, const uint8_t* data, uint16_t size) {
    ReportOutcome out;
    // The count is the low nibble of the report's first byte; the meter bytes follow it.
    if (size >= 1) {
        // Each non-empty report counts as idle here; a report with meter data sets both counters
        // back to 0 just below, so they only grow on reports without meter data.
        ++v.IdleReports;
        ++v.IdleSinceRequest;
    }
    const int count = size >= 1 ? (data[0] & 0x0F) : 0;
    if (count >= 1 && count <= 9) {
        v.IdleReports = 0;
        v.IdleSinceRequest = 0;
        v.BurstPending = true;
        out.meterData = true;
        out.line = ReportLine(reportId, data, size);  // for the log only
        // A burst already longer than the longest frame can never make one: like the frame
        // text, it is not grown further, so a stream of reports that all carry meter data
        // cannot fill memory. (It stays too long to pass for a frame.)
        if (v.BurstText.size() > kWaveFrameChars) return out;
        // Meter bytes 1..count; bytes the report lacks add nothing.
        const int n = std::min<int>(count, size - 1);
        // n caps the count at the bytes present: a count of 9 in a 4-byte report appends only
        // bytes 1 to 3.
        for (int b = 1; b <= n; ++b) AppendHexByte(v.BurstText, data[b]);
        return out;
    }
    if (v.BurstPending) {
        out.burstEnded = true;
        out.burst = v.BurstText;
        // compare on an empty text is nonzero, so an empty burst never starts a frame and leaves
        // the gate as it was. With a gate, only the first non-empty burst after a request may
        // start one.
        bool starts = v.BurstText.compare(0, 2, "5A") == 0;
        if (gate && !v.BurstText.empty()) {
            starts = starts && gate->requestOpen;
            gate->requestOpen = false;
        }
        if (starts) {
            out.newFrame = true;
            v.FrameHex = v.BurstText;
            v.FrameLen = int32_t(v.BurstText.size());
        } else {
            // A text already longer than the longest frame can never become complete again;
            // it is not grown further, so a stream without frame starts cannot fill memory.
            if (v.FrameHex.size() <= kWaveFrameChars) {
                v.FrameHex += v.BurstText;
                out.appended = true;
            }
            // FrameLen keeps growing even when the text has stopped, so it gives the full joined
            // length.
            v.FrameLen += int32_t(v.BurstText.size());
        }
        out.frameComplete = IsCompleteFrame(v.FrameHex);
        v.BurstText.clear();
    }
    // Cleared on every report without meter data, so the next such report ends nothing.
    v.BurstPending = false;
    return out;
}
}  // namespace

ReportOutcome HandleInputReport(CableVars v, uint8_t reportId, const uint8_t* data, uint16_t size) {
    return HandleReport(v, nullptr, reportId, data, size);
}

ReportOutcome HandleInputReport(CableVars v, FrameGate& gate, uint8_t reportId, const uint8_t* data, uint16_t size) {
    return HandleReport(v, &gate, reportId, data, size);
}

// noFrameTicks climbs 0, 1, 2; the third tick finds 2, checks the counters and sets it back to 0.
// A counter that passes its threshold is zeroed, so the next resend or give-up needs a full count
// again.
WatchdogOutcome WatchdogTick(int32_t& noFrameTicks, int32_t& idleSinceRequest, int32_t& idleReports) {
    WatchdogOutcome out;
    if (noFrameTicks != kTicksBeforeCheck) {
        ++noFrameTicks;
        return out;
    }
    out.checked = true;
    if (idleSinceRequest >= kIdleReportsResend) {
        out.resendRequest = true;
        idleSinceRequest = 0;
    }
    if (idleReports >= kIdleReportsGiveUp) {
        out.giveUp = true;
        idleReports = 0;
    }
    noFrameTicks = 0;
    return out;
}

// Bytes 1 and 2 hold the rate low byte first: 0x2580 is 9600, 0x12C0 is 4800, 0x0960 is 2400. When
// all three flags are set, 2400 wins.
std::array<uint8_t, kFeatureReportLength + 1> FeatureBuffer(bool b9600, bool b4800, bool b2400) {
    std::array<uint8_t, kFeatureReportLength + 1> buf{};
    buf[5] = 0x03;
    if (b9600) {
        buf[1] = 0x80;
        buf[2] = 0x25;
    }
    if (b4800) {
        buf[1] = 0xC0;
        buf[2] = 0x12;
    }
    if (b2400) {
        buf[1] = 0x60;
        buf[2] = 0x09;
    }
    return buf;
}

std::array<uint8_t, kFeatureReportLength + 1> FeatureBufferForBaud(int baud) {
    return FeatureBuffer(baud == 9600, baud == 4800, baud == 2400);
}

std::string FeatureLogLine(const std::array<uint8_t, kFeatureReportLength + 1>& buffer) {
    return HexBytesLine(buffer.data() + 1, kFeatureReportLength);
}

// Reads the same two bytes that FeatureBuffer writes.
int BaudOfFeatureReport(const uint8_t* report, size_t length) {
    if (length < 3) return 0;
    const int baud = report[1] | (report[2] << 8);
    return (baud == 9600 || baud == 4800 || baud == 2400) ? baud : 0;
}

// Byte 0 is report ID 0. An 8-byte output report gives 65 bytes, a 100-byte one gives 101.
std::vector<uint8_t> RequestBuffer(size_t outputReportLength) {
    std::vector<uint8_t> buf(std::max(kRequestBufferSize, outputReportLength + 1), 0);
    buf[1] = 0x02;
    buf[2] = 0x5A;
    buf[3] = 0x00;
    return buf;
}

bool IsFrameRequest(const uint8_t* report, size_t length) {
    return length >= 3 && report[1] == 0x02 && report[2] == 0x5A;
}

// Skips the report ID byte and caps written at what the buffer holds past it.
std::string RequestLogLine(const std::vector<uint8_t>& buffer, size_t written) {
    if (buffer.size() <= 1) return {};
    const size_t n = std::min(written, buffer.size() - 1);
    return HexBytesLine(buffer.data() + 1, n);
}

QString DeviceDisplayName(const QString& product, const QString& serial, uint16_t vendorId, uint16_t productId) {
    // Pads to four upper-case digits: 0x1A becomes "001A".
    auto hex4 = [](uint16_t v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); };
    QString name =
        !product.isEmpty() ? product : QStringLiteral("Device VID=%1 PID=%2").arg(hex4(vendorId), hex4(productId));
    if (!serial.isEmpty()) name += QStringLiteral(" (Serial=%1)").arg(serial);
    return name;
}

QString DeviceId(const QString& node, const QString& serial) {
    return serial.isEmpty() ? node : node + QLatin1Char('#') + serial;
}

bool MatchesDeviceId(const QString& id, const QString& node, const QString& serial) {
    if (id.isEmpty()) return false;
    return id == DeviceId(node, serial) || id == node || (!serial.isEmpty() && id == serial);
}

std::vector<int> CableCandidates(const std::vector<ListedDevice>& list, const QString& id) {
    std::vector<int> out;
    for (int i = 0; i < int(list.size()); ++i) {
        const ListedDevice& d = list[size_t(i)];
        // With no id, the match is on the exact name. A device with a serial is listed with "
        // (Serial=…)" added, so its name never equals the product name.
        if (id.isEmpty() ? d.name == QLatin1String(kProductName) : MatchesDeviceId(id, d.node, d.serial))
            out.push_back(i);
    }
    return out;
}

int ChooseCable(const std::vector<ListedDevice>& list, const QString& id, const std::function<bool(int)>& isFree) {
    const std::vector<int> candidates = CableCandidates(list, id);
    for (int i : candidates)
        if (isFree(i)) return i;
    // A held cable is still returned, so that connecting to it reports why it cannot be read.
    return candidates.empty() ? -1 : candidates.front();
}

QString AccessRefusedMessage(const QString& reason) {
    // The system's reason and what to do, each a paragraph of its own.
    QString text = reason;
    // Splits the reason into two paragraphs before the udev rule advice.
    text.replace(QStringLiteral(". The udev rule file "), QStringLiteral(".\n\nThe udev rule file "));
    return QStringLiteral("The USB interface cable cannot be used.\n\n") + text;
}

QString ArrivalLine(const QString& displayName) { return QStringLiteral("Arrival of ") + displayName; }

QString RemovalLine(const QString& displayName) { return QStringLiteral("Removal of ") + displayName; }

QString ReadErrorLine(const QString& systemMessage, uint32_t error) {
    return QStringLiteral("READ ERROR: %1 (%2)").arg(systemMessage, QString::number(error, 16).toUpper());
}

QString SystemErrorText(uint32_t error) { return QString::fromLocal8Bit(std::strerror(int(error))); }

}  // namespace cable
