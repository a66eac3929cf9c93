// The serial meter link as the window runs it: COMM2's settings, the controls that open and
// close the port, the speed stepping, and the receive handler H42RData, with a
// pseudo-terminal standing in for COM1.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "gui/application.h"
#include "gui/tfcomm.h"
#include "window_test_support.h"
#include "gui/widgets.h"
#include "link/commport.h"
#include "link/test_commport_pty.h"

namespace {

using testpty::Bytes;
using testpty::OpenDescriptorsOf;
using testpty::Pty;
using testpty::PumpUntil;
using testpty::ToBytes;

// Eleven bytes: first byte with low digit A, nine data bytes, carriage return.
const Bytes kFrameLine = {0x3A, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x0D};
// The text that the USBtxt label and State.SerialLine are expected to hold once kFrameLine has
// been received. The tests compare against this constant and do not rebuild it from the bytes.
const char* const kFrameLineText = "123456789DA";

// Appends the parts in the order given, so several lines can go out in one pseudo-terminal write
// or one H42RData call. An empty list gives an empty buffer.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A window started in a folder holding a fresh record table, with the interactive hooks
// replaced, COM1 mapped to a pseudo-terminal and the serial decoder watched.
class SerialWindowTest : public WindowTest {
protected:
    // The pseudo-terminal is checked first, so no window is built when none is available.
    // HasFatalFailure is needed because an ASSERT inside WindowTest::SetUp only returns from that
    // function, and EnterFolder must not run after a failed base setup.
    void SetUp() override {
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal available";
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        EnterFolder();
    }

    // Starts the window with COM1 at the given device (the pseudo-terminal by default).
    TFCOMM& Start(std::string com1 = {}) {
        // An empty com1 selects the pseudo-terminal's slave path. The decoder hook is replaced
        // only after StartWindow, so each decoder run appends the Session's FrameHex at that
        // moment to decodedFrames_. The returned reference is the fixture's window and is valid
        // until window_ is reset.
        AppOptions options;
        options.com1Path = com1.empty() ? pty_.slave() : com1;
        StartWindow(options);
        window_->SerialDecoder = [this] { decodedFrames_.push_back(window_->Session->FrameHex()); };
        return *window_;
    }
    // Dereferences window_, so it may only be used after Start and before the window is destroyed.
    TFCOMM& w() { return *window_; }

    // Calls the receive handler directly with the buffer and bypasses the port, so cases can run
    // with the port closed. An empty buffer passes size zero.
    void Feed(const Bytes& bytes) { w().H42RData(bytes.data(), uint32_t(bytes.size())); }
    // Returns the text of the newest HistoryListBox item, or an empty QString while the log has no
    // lines.
    QString LastLog() const {
        const int n = Control<QListWidget>(*window_, "HistoryListBox")->count();
        return n ? Control<QListWidget>(*window_, "HistoryListBox")->item(n - 1)->text() : QString();
    }

    // Bytes written through pty_ reach the window's port as received data whenever COM1 was left
    // at its default.
    Pty pty_;
    QuietUi ui_;  // every dialog recorded instead of shown
    // These references bind into ui_ and are declared after it, so ui_ is already constructed when
    // they are initialised.
    std::vector<QString>& messages_ = ui_.messages;
    std::vector<QString>& errors_ = ui_.errors;
    // Holds one entry per decoder run: the Session's FrameHex as it was during that run.
    std::vector<std::string> decodedFrames_;
};

// What the controls show: the serial port open (true) or closed (false).
void ExpectOpenLook(TFCOMM& w, bool open) {
    // While the port is open, START1 is checked and disabled, STOP1 is enabled, only BtDiscon
    // shows, and the four COM selectors are disabled; closed is the exact opposite. STOP1's
    // checked state is left to the callers, because it differs between the look at start and the
    // look after a close.
    EXPECT_EQ(Control<QAction>(w, "START1")->isChecked(), open);
    EXPECT_EQ(Control<QAction>(w, "START1")->isEnabled(), !open);
    EXPECT_EQ(Control<QAction>(w, "STOP1")->isEnabled(), open);
    EXPECT_EQ(Control<PanelLabel>(w, "BTCon")->isHidden(), open);
    EXPECT_EQ(Control<PanelLabel>(w, "BtDiscon")->isHidden(), !open);
    for (PanelLabel* p : {Control<PanelLabel>(w, "BtCOM1"), Control<PanelLabel>(w, "BtCOM2"),
                          Control<PanelLabel>(w, "BtCOM3"), Control<PanelLabel>(w, "BtCOM4")})
        EXPECT_EQ(p->isEnabled(), !open);
}

// What the controls show before the serial port was ever opened or closed.
void ExpectStartLook(TFCOMM& w) {
    // This differs from ExpectOpenLook(w, false) in STOP1, which is enabled and unchecked here,
    // whereas after a close it is disabled.
    EXPECT_FALSE(Control<PanelLabel>(w, "BTCon")->isHidden());
    EXPECT_TRUE(Control<PanelLabel>(w, "BtDiscon")->isHidden());
    EXPECT_FALSE(Control<QAction>(w, "START1")->isChecked());
    EXPECT_TRUE(Control<QAction>(w, "START1")->isEnabled());
    EXPECT_FALSE(Control<QAction>(w, "STOP1")->isChecked());
    EXPECT_TRUE(Control<QAction>(w, "STOP1")->isEnabled());
    for (PanelLabel* p : {Control<PanelLabel>(w, "BtCOM1"), Control<PanelLabel>(w, "BtCOM2"),
                          Control<PanelLabel>(w, "BtCOM3"), Control<PanelLabel>(w, "BtCOM4")})
        EXPECT_TRUE(p->isEnabled());
}

// ---- COMM2 at start ----

TEST_F(SerialWindowTest, PortSettingsAtStart) {
    TFCOMM& win = Start();
    // Expected fixed defaults: 2400 baud, 8 data bits, no parity, 1 stop bit, no handshaking, DTR
    // raised on open, 2048-byte queues each way and a 50 polling delay.
    const TCommPortDriver& p = *win.COMM2;
    EXPECT_FALSE(p.IsOpen());
    EXPECT_EQ(p.ComPort(), TComPortNumber::pnCOM1);
    EXPECT_EQ(p.ComPortSpeed(), TComPortBaudRate::br2400);
    EXPECT_EQ(p.ComPortDataBits(), TComPortDataBits::db8BITS);
    EXPECT_EQ(p.ComPortStopBits(), TComPortStopBits::sb1BITS);
    EXPECT_EQ(p.ComPortParity(), TComPortParity::ptNONE);
    EXPECT_EQ(p.ComPortHwHandshaking(), TComPortHwHandshaking::hhNONE);
    EXPECT_EQ(p.ComPortSwHandshaking(), TComPortSwHandshaking::shNONE);
    EXPECT_TRUE(p.EnableDTROnOpen());
    EXPECT_EQ(p.ComPortInBufSize(), 2048);
    EXPECT_EQ(p.ComPortOutBufSize(), 2048);
    EXPECT_EQ(p.ComPortPollingDelay(), 50);
    EXPECT_TRUE(p.OnReceiveData()) << "the start-up binds the receive handler";
    // No bytes have been received yet, so neither the pending text nor the last line holds
    // anything.
    EXPECT_TRUE(win.State.SerialLoText.empty());
    EXPECT_TRUE(win.State.SerialLine.empty());
    ExpectStartLook(win);
}

TEST_F(SerialWindowTest, Com1DeviceFromOptionEnvironmentOrSystem) {
    const struct {
        const char* name;
        const char* option;
        const char* env;  // nullptr: not set
        const char* device;
    } cases[] = {
        {"option", "/dev/ttyUSB0", nullptr, "/dev/ttyUSB0"},
        {"option before environment", "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyUSB0"},
        {"environment", "", "/dev/ttyACM0", "/dev/ttyACM0"},
        {"empty environment", "", "", "/dev/ttyS0"},
        {"system default", "", nullptr, "/dev/ttyS0"},
    };
    // The value is copied because the pointer from getenv may be overwritten by the setenv calls
    // in the loop. The loop body uses only EXPECTs, so the restore after it always runs.
    const char* saved = std::getenv("MS42K_COM1");
    const std::string savedValue = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env)
            setenv("MS42K_COM1", c.env, 1);
        else
            unsetenv("MS42K_COM1");
        AppOptions options;
        options.com1Path = c.option;
        // A separate window per case, built straight from the options rather than through Start.
        // It is destroyed at the end of each iteration. A non-empty option wins over the variable,
        // and an empty variable counts as unset and falls through to /dev/ttyS0.
        TFCOMM win(options);
        EXPECT_EQ(win.SerialCom1Device(), c.device);
        EXPECT_EQ(win.COMM2->PortDeviceName(TComPortNumber::pnCOM1), c.device);
    }
    if (saved)
        setenv("MS42K_COM1", savedValue.c_str(), 1);
    else
        unsetenv("MS42K_COM1");
}

// ---- opening and closing ----

TEST_F(SerialWindowTest, OpenAndCloseByEveryControl) {
    // The same window runs all three cases, so each open starts from the state the previous close
    // left. COMCon is one toggle that both opens and closes.
    TFCOMM& win = Start();
    const struct {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
    } cases[] = {
        {"Connect / Disconnect panels", [&] { QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton); },
         [&] { QTest::mouseClick(Control<PanelLabel>(win, "BtDiscon"), Qt::LeftButton); }},
        {"Connect panel / STOP menu item",
         [&] { QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton); },
         [&] { Control<QAction>(win, "STOP1")->trigger(); }},
        {"MS22G COM down / up", [&] { QTest::mouseClick(Control<QToolButton>(win, "COMCon"), Qt::LeftButton); },
         [&] { QTest::mouseClick(Control<QToolButton>(win, "COMCon"), Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        EXPECT_TRUE(win.COMM2->IsOpen());
        // Exactly one descriptor on the device, so opening holds the port once.
        EXPECT_EQ(OpenDescriptorsOf(pty_.slave()), 1);
        ExpectOpenLook(win, true);
        // Only after a close does STOP1 become checked, which ExpectOpenLook does not cover.
        EXPECT_FALSE(Control<QAction>(win, "STOP1")->isChecked());

        c.close();
        EXPECT_FALSE(win.COMM2->IsOpen());
        EXPECT_EQ(OpenDescriptorsOf(pty_.slave()), 0);
        ExpectOpenLook(win, false);
        EXPECT_TRUE(Control<QAction>(win, "STOP1")->isChecked());
    }
    // None of these controls raises a message or an error dialog.
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SerialWindowTest, OpeningTwiceLeavesOneOpenPort) {
    TFCOMM& win = Start();
    QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton);
    // The log count after the first open, used to show that the repeated opens below add no line.
    const int logged = Control<QListWidget>(win, "HistoryListBox")->count();
    win.Button3Click();
    win.BTCon1Click();
    EXPECT_TRUE(win.COMM2->IsOpen());
    EXPECT_EQ(OpenDescriptorsOf(pty_.slave()), 1);
    EXPECT_EQ(Control<QListWidget>(win, "HistoryListBox")->count(), logged)
        << "a port already open is not reported again";
    // One close closes it.
    win.BtDiscon1Click();
    EXPECT_EQ(OpenDescriptorsOf(pty_.slave()), 0);
    // Closing again does nothing.
    win.BtDiscon1Click();
    EXPECT_FALSE(win.COMM2->IsOpen());
    ExpectOpenLook(win, false);
}

// Button3 must bind the receive handler and open the port by itself while leaving the connect
// controls in their start look.
TEST_F(SerialWindowTest, MS42KComBindsAndOpensWithoutTouchingTheControls) {
    TFCOMM& win = Start();
    // Clearing the handler first means the check below can only pass if Button3 binds it again.
    win.COMM2->SetOnReceiveData(nullptr);
    Control<QPushButton>(win, "Button3")->click();
    EXPECT_TRUE(win.COMM2->IsOpen());
    EXPECT_TRUE(win.COMM2->OnReceiveData());
    ExpectStartLook(win);
    // Bytes reach H42RData.
    ASSERT_EQ(pty_.Write(kFrameLine), ssize_t(kFrameLine.size()));
    // The decoder runs only once the bytes have travelled through the open port into H42RData.
    ASSERT_TRUE(PumpUntil([&] { return decodedFrames_.size() == 1; }));
    EXPECT_EQ(Control<QLabel>(win, "USBtxt")->text(), QString::fromLatin1(kFrameLineText));
}

// Lines of the device log that contain the text.
int LogLinesWith(const TFCOMM& w, const QString& text) {
    // Counts log items that contain the text anywhere, not whole-line matches.
    int n = 0;
    const QListWidget* log = Control<QListWidget>(w, "HistoryListBox");
    for (int i = 0; i < log->count(); ++i)
        if (log->item(i)->text().contains(text)) ++n;
    return n;
}

// A port that vanishes while open (here: COM1 is a symlink to a pseudo-terminal whose far
// side closes and whose symlink is removed: reads find the line hung up) is told with one log
// line and let go; when its device is there again (the symlink names a new pseudo-terminal)
// it is opened again, told with one line, and readings flow again.
TEST_F(SerialWindowTest, AVanishedPortIsLoggedOnceAndOpenedAgainWhenItIsBack) {
    // COM1 is a symlink in the test folder, so it can be pointed at a new pseudo-terminal later.
    const std::string link = QDir(dir_.path()).filePath(QStringLiteral("ttyUSB0")).toStdString();
    // Held by unique_ptr so that resetting it closes the far side partway through the test.
    auto gone = std::make_unique<Pty>();
    ASSERT_TRUE(gone->ok());
    // The slave path is copied here because it is needed after the Pty object is gone.
    const std::string goneSlave = gone->slave();
    ASSERT_EQ(::symlink(goneSlave.c_str(), link.c_str()), 0) << std::strerror(errno);
    TFCOMM& win = Start(link);
    win.BTCon1Click();
    ASSERT_TRUE(win.COMM2->IsOpen());
    ASSERT_EQ(gone->Write(kFrameLine), ssize_t(kFrameLine.size()));
    ASSERT_TRUE(PumpUntil([&] { return decodedFrames_.size() == 1; }));
    // A line cut off by the loss.
    ASSERT_GT(gone->Write({0x3A, 0x31, 0x32}), 0);
    ASSERT_TRUE(PumpUntil([&] { return win.State.SerialLoText == "A12"; }));
    const QString lost = QStringLiteral(" lost: ");
    const QString back = QStringLiteral(" back, opened again");
    EXPECT_EQ(LogLinesWith(win, lost), 0);

    // Closing the far side and removing the symlink makes reads see a hang-up and leaves no device
    // to reopen yet.
    gone.reset();  // the far side closes
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return LogLinesWith(win, lost) > 0; }));
    // Twenty more receive ticks after the loss must not add a second loss line.
    for (int i = 0; i < 20; ++i) win.COMM2->ReceiveTick();
    EXPECT_EQ(LogLinesWith(win, lost), 1);
    EXPECT_EQ(LastLog().toStdString(), "Serial port COM1 (" + link + ") lost: the line hung up");
    EXPECT_FALSE(win.COMM2->IsOpen());
    // The window must let go of its descriptor on the vanished device.
    EXPECT_EQ(OpenDescriptorsOf(goneSlave), 0) << "the vanished device is still held";
    ExpectOpenLook(win, true);  // the user did not close it

    // A new pseudo-terminal behind the same symlink; the window reopens it without any click.
    Pty returned;
    ASSERT_TRUE(returned.ok());
    ASSERT_EQ(::symlink(returned.slave().c_str(), link.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(PumpUntil([&] { return LogLinesWith(win, back) > 0; }));
    EXPECT_EQ(LastLog().toStdString(), "Serial port COM1 (" + link + ") back, opened again at 2400 baud");
    EXPECT_TRUE(win.COMM2->IsOpen());
    EXPECT_EQ(OpenDescriptorsOf(returned.slave()), 1);

    // Readings flow again; the line cut off before the loss does not join the first one.
    ASSERT_EQ(returned.Write(kFrameLine), ssize_t(kFrameLine.size()));
    ASSERT_TRUE(PumpUntil([&] { return decodedFrames_.size() == 2; }));
    EXPECT_EQ(Control<QLabel>(win, "USBtxt")->text(), QString::fromLatin1(kFrameLineText));
    EXPECT_EQ(LogLinesWith(win, lost), 1);
    EXPECT_EQ(LogLinesWith(win, back), 1);
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(messages_.empty());

    // Closed at the end so the returned device is released before the test ends.
    QTest::mouseClick(Control<PanelLabel>(win, "BtDiscon"), Qt::LeftButton);
    EXPECT_EQ(OpenDescriptorsOf(returned.slave()), 0);
}

// Disconnect while the port is away ends the wait for it.
TEST_F(SerialWindowTest, DisconnectWhileThePortIsAwayStopsLookingForIt) {
    const std::string link = QDir(dir_.path()).filePath(QStringLiteral("ttyUSB0")).toStdString();
    auto gone = std::make_unique<Pty>();
    ASSERT_TRUE(gone->ok());
    ASSERT_EQ(::symlink(gone->slave().c_str(), link.c_str()), 0) << std::strerror(errno);
    TFCOMM& win = Start(link);
    win.BTCon1Click();
    ASSERT_TRUE(win.COMM2->IsOpen());
    gone.reset();
    ASSERT_EQ(::unlink(link.c_str()), 0);
    // Waits until the driver reports Lost, i.e. the port is gone but still being watched for.
    ASSERT_TRUE(PumpUntil([&] { return win.COMM2->State() == TComPortState::Lost; }));

    // Disconnect moves Lost to Closed and logs a line ending in " closed".
    QTest::mouseClick(Control<PanelLabel>(win, "BtDiscon"), Qt::LeftButton);
    ExpectOpenLook(win, false);
    EXPECT_EQ(win.COMM2->State(), TComPortState::Closed);
    EXPECT_TRUE(LastLog().endsWith(QStringLiteral(" closed"))) << LastLog().toStdString();

    Pty returned;
    ASSERT_TRUE(returned.ok());
    ASSERT_EQ(::symlink(returned.slave().c_str(), link.c_str()), 0) << std::strerror(errno);
    // The watch tick is run directly rather than waited for. Because the user closed the port, the
    // returning device is neither opened nor announced.
    win.COMM2->WatchTick();
    EXPECT_EQ(win.COMM2->State(), TComPortState::Closed);
    EXPECT_EQ(OpenDescriptorsOf(returned.slave()), 0);
    EXPECT_EQ(LogLinesWith(win, QStringLiteral(" back, opened again")), 0);
}

TEST_F(SerialWindowTest, StartDoesNotOpenTheSerialPort) {
    TFCOMM& win = Start();
    // Triggering START1 leaves the serial port closed.
    Control<QAction>(win, "START1")->trigger();
    EXPECT_FALSE(win.COMM2->IsOpen());
    EXPECT_EQ(OpenDescriptorsOf(pty_.slave()), 0);
}

TEST_F(SerialWindowTest, APortThatCannotBeOpenedIsLoggedWithTheReasonButNotShown) {
    // A path expected not to exist, so opening fails with ENOENT.
    const std::string missing = "/dev/ms42k-no-such-port";
    TFCOMM& win = Start(missing);
    QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton);
    EXPECT_FALSE(win.COMM2->IsOpen());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(errors_.empty());
    ExpectOpenLook(win, true);  // the controls switch to the open look all the same
    const QString log = LastLog();
    EXPECT_TRUE(log.contains(QStringLiteral("COM1"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QString::fromStdString(missing))) << log.toStdString();
    // fromLocal8Bit matches the strerror text in the current locale.
    EXPECT_TRUE(log.contains(QString::fromLocal8Bit(std::strerror(ENOENT)))) << log.toStdString();
    // Closing it again logs nothing and restores the look.
    const int logged = Control<QListWidget>(win, "HistoryListBox")->count();
    QTest::mouseClick(Control<PanelLabel>(win, "BtDiscon"), Qt::LeftButton);
    EXPECT_EQ(Control<QListWidget>(win, "HistoryListBox")->count(), logged);
    ExpectOpenLook(win, false);
}

TEST_F(SerialWindowTest, OpeningAndClosingAreLogged) {
    TFCOMM& win = Start();
    QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton);
    QString log = LastLog();
    // The open line names the port, its device path and the speed.
    EXPECT_TRUE(log.contains(QStringLiteral("COM1")) && log.contains(QString::fromStdString(pty_.slave())) &&
                log.contains(QStringLiteral("2400")))
        << log.toStdString();
    QTest::mouseClick(Control<PanelLabel>(win, "BtDiscon"), Qt::LeftButton);
    // The close line differs from the open line but still names COM1.
    EXPECT_NE(LastLog(), log);
    EXPECT_TRUE(LastLog().contains(QStringLiteral("COM1"))) << LastLog().toStdString();
}

TEST_F(SerialWindowTest, ClosingTheWindowClosesThePort) {
    TFCOMM& win = Start();
    win.BTCon1Click();
    ASSERT_EQ(OpenDescriptorsOf(pty_.slave()), 1);
    // Destroying the window must release the descriptor; w() is invalid after this.
    window_.reset();
    EXPECT_EQ(OpenDescriptorsOf(pty_.slave()), 0);
}

// ---- receiving ----

TEST_F(SerialWindowTest, ReceivedLinesOverThePort) {
    TFCOMM& win = Start();
    // Holding "5A00" lets the decoder hook record which frame it saw. The FrameHex check at the
    // end shows that received lines never replace it.
    win.Session->HoldNewFrame("5A00");
    QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton);
    // Two frame lines and a short line between them, written as the meter sends them.
    ASSERT_GT(pty_.Write(Join({kFrameLine, ToBytes("12\r"), kFrameLine})), 0);
    ASSERT_TRUE(PumpUntil([&] { return decodedFrames_.size() == 2; }));
    EXPECT_EQ(decodedFrames_, (std::vector<std::string>{"5A00", "5A00"}));
    EXPECT_EQ(Control<QLabel>(win, "USBtxt")->text(), QString::fromLatin1(kFrameLineText));
    EXPECT_EQ(win.Session->FrameHex(), "5A00") << "the serial path never writes the frame text";
}

// From the cases: only complete frame lines run the decoder. Every line ended by a carriage return
// replaces SerialLine, even when it is not decoded. Bytes after the last carriage return stay in
// SerialLoText and are shown in USBtxt. An empty call changes nothing, so the "6001" placed in
// USBtxt stays.
TEST_F(SerialWindowTest, ReceiveHandlerTable) {
    const struct {
        const char* name;
        std::vector<Bytes> calls;  // one H42RData call each
        size_t decoded;
        const char* usbText;
        const char* serialLine;
        const char* loText;
    } cases[] = {
        {"one frame line", {kFrameLine}, 1, kFrameLineText, kFrameLineText, ""},
        {"first byte not A",
         {{0x3B, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x0D}},
         0,
         kFrameLineText,
         kFrameLineText,
         ""},
        {"ten-byte line",
         {{0x3A, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x0D}},
         0,
         "12345678DDA",
         "12345678DDA",
         ""},
        {"bytes without carriage return", {ToBytes("A1B")}, 0, "112", "", "112"},
        {"frame line, then more bytes", {Join({kFrameLine, ToBytes("\x4A\x45")})}, 1, "A5", kFrameLineText, "A5"},
        {"frame lines in a row, one call",
         {Join({kFrameLine, kFrameLine, kFrameLine})},
         3,
         kFrameLineText,
         kFrameLineText,
         ""},
        {"frame lines in a row, one call each", {kFrameLine, kFrameLine}, 2, kFrameLineText, kFrameLineText, ""},
        {"frame line split over three calls",
         {{0x3A, 0x31, 0x32}, {0x33, 0x34, 0x35, 0x36}, {0x37, 0x38, 0x39, 0x0D}},
         1,
         kFrameLineText,
         kFrameLineText,
         ""},
        {"noise line, then a frame line",
         {Join({ToBytes("xyz\r"), kFrameLine})},
         1,
         kFrameLineText,
         kFrameLineText,
         ""},
        {"frame line, then a short line", {Join({kFrameLine, ToBytes("\x3A\x0D")})}, 1, "DDA", "DDA", ""},
        {"empty call", {Bytes{}}, 0, "6001", "", ""},
    };
    TFCOMM& win = Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares one window, so the pending text, the last line and the label are
        // reset. Otherwise leftover bytes would join the next case's input.
        win.State.SerialLoText.clear();
        win.State.SerialLine.clear();
        Control<QLabel>(win, "USBtxt")->setText(QStringLiteral("6001"));
        // The held frame is named after the case, so a decoder run can only match the frame of its
        // own case.
        win.Session->HoldNewFrame(std::string("5A") + c.name);
        decodedFrames_.clear();
        for (const Bytes& b : c.calls) Feed(b);
        EXPECT_EQ(decodedFrames_.size(), c.decoded);
        for (const std::string& f : decodedFrames_) EXPECT_EQ(f, std::string("5A") + c.name);
        EXPECT_EQ(Control<QLabel>(win, "USBtxt")->text(), QString::fromLatin1(c.usbText));
        EXPECT_EQ(win.State.SerialLine, c.serialLine);
        EXPECT_EQ(win.State.SerialLoText, c.loText);
    }
    EXPECT_TRUE(errors_.empty());
}

TEST_F(SerialWindowTest, AFrameThatFailsToDecodeIsReportedAndReceptionGoesOn) {
    TFCOMM& win = Start();
    int runs = 0;
    // A decoder that always throws, to show that a failure in one frame does not stop the frames
    // after it.
    win.SerialDecoder = [&] {
        ++runs;
        throw std::runtime_error("'5X' is not a valid integer value");
    };
    // Two frame lines and two trailing bytes: the decoder runs twice and "12" stays pending.
    Feed(Join({kFrameLine, kFrameLine, ToBytes("\x31\x32")}));
    EXPECT_EQ(runs, 2);
    // Logged once per failing frame, no dialog that would hold up reception.
    EXPECT_TRUE(errors_.empty());
    // Each failure is logged as "Frame not shown: " followed by the exception's message, once per
    // failing frame.
    int logged = 0;
    for (int i = 0; i < Control<QListWidget>(win, "HistoryListBox")->count(); ++i)
        if (Control<QListWidget>(win, "HistoryListBox")->item(i)->text() ==
            QStringLiteral("Frame not shown: '5X' is not a valid integer value"))
            ++logged;
    EXPECT_EQ(logged, 2);
    EXPECT_EQ(Control<QLabel>(win, "USBtxt")->text(), QStringLiteral("12"));
    EXPECT_EQ(win.State.SerialLoText, "12");
}

TEST_F(SerialWindowTest, TheWindowsOwnDecoderRunsOnTheFrameItHolds) {
    TFCOMM& win = Start();
    // With the hook removed, the window's own decoder runs on each frame line.
    win.SerialDecoder = nullptr;
    // The built-in test frame puts a frame into FrameHex and decodes it.
    win.Button4Click();
    if (win.Session->FrameHex().empty()) GTEST_SKIP() << "this build has no built-in test frame";
    const std::string frame = win.Session->FrameHex();
    win.State.ValueText.clear();
    // Two ticks without a frame raise NoFrameTicks to 2, so its reset to 0 by the decoder can be
    // seen.
    win.Session->Tick();
    win.Session->Tick();
    ASSERT_EQ(win.Session->NoFrameTicks(), 2);
    Feed(kFrameLine);
    EXPECT_EQ(win.Session->FrameHex(), frame);
    EXPECT_EQ(win.Session->NoFrameTicks(), 0) << "the decoder marks the link alive";
    EXPECT_FALSE(win.State.ValueText.empty());
    EXPECT_TRUE(errors_.empty());
}

// A frame already recorded is never recorded again: serial lines that run the decoder on the
// frame the window holds show it, and add no row with a new time for the old reading.
TEST_F(SerialWindowTest, SerialLinesShowTheHeldFrameWithoutRecordingItAgain) {
    TFCOMM& win = Start();
    win.Button4Click();
    if (win.Session->FrameHex().empty()) GTEST_SKIP() << "this build has no built-in test frame";
    // The built-in test frame has added one row to the record table.
    ASSERT_EQ(win.T22GDB->RowCount(), 1u);
    int shown = 0;
    // The hook counts each line and shows the held frame through LcdDisplay42Logged.
    win.SerialDecoder = [&] {
        ++shown;
        win.LcdDisplay42Logged();
    };
    win.State.ValueText.clear();
    QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton);
    ASSERT_GT(pty_.Write(Join({kFrameLine, kFrameLine, kFrameLine, kFrameLine, kFrameLine})), 0);
    ASSERT_TRUE(PumpUntil([&] { return shown == 5; })) << shown << " lines decoded";
    EXPECT_EQ(win.State.ValueText, "00.66") << "the held frame is shown";
    // Five decoded lines show the held reading without adding a row for it.
    EXPECT_EQ(win.T22GDB->RowCount(), 1u) << "but not recorded again";
    // A new frame is recorded as before.
    win.Button4Click();
    // A new built-in frame still adds a row, so recording is not switched off.
    EXPECT_EQ(win.T22GDB->RowCount(), 2u);
    EXPECT_TRUE(errors_.empty());
}

// ---- speed stepping ----

TEST_F(SerialWindowTest, FiveClicksFrom2400) {
    TFCOMM& win = Start();
    using enum TComPortBaudRate;
    // Each Button2 click steps 2400, 4800, 9600, 19200 and then 1200, which stays at 1200 on later
    // clicks. Every click shows one "Baud Rate:" message.
    const TComPortBaudRate after[] = {br4800, br9600, br19200, br1200, br1200};
    const char* texts[] = {"Baud Rate:4800", "Baud Rate:9600", "Baud Rate:19200", "Baud Rate:1200", "Baud Rate:1200"};
    for (size_t i = 0; i < std::size(after); ++i) {
        SCOPED_TRACE(i + 1);
        Control<QPushButton>(win, "Button2")->click();
        EXPECT_EQ(win.COMM2->ComPortSpeed(), after[i]);
        ASSERT_EQ(messages_.size(), i + 1);
        EXPECT_EQ(messages_.back(), QString::fromLatin1(texts[i]));
    }
}

TEST_F(SerialWindowTest, OneClickFromEachSpeed) {
    using enum TComPortBaudRate;
    const struct {
        TComPortBaudRate from, to;
        // Speeds outside that cycle (110, 14400, 38400, 115200) are left as they are and show no
        // message. 1200 also stays, but still shows its message.
        const char* text;  // nullptr: no message
    } cases[] = {
        {br2400, br4800, "Baud Rate:4800"},  {br4800, br9600, "Baud Rate:9600"}, {br9600, br19200, "Baud Rate:19200"},
        {br19200, br1200, "Baud Rate:1200"}, {br1200, br1200, "Baud Rate:1200"}, {br110, br110, nullptr},
        {br14400, br14400, nullptr},         {br38400, br38400, nullptr},        {br115200, br115200, nullptr},
    };
    TFCOMM& win = Start();
    for (const auto& c : cases) {
        // BaudRateValue puts the numeric rate into the trace.
        SCOPED_TRACE(BaudRateValue(c.from));
        messages_.clear();
        win.COMM2->SetComPortSpeed(c.from);
        win.Button2Click();
        EXPECT_EQ(win.COMM2->ComPortSpeed(), c.to);
        if (c.text) {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_EQ(messages_[0], QString::fromLatin1(c.text));
        } else {
            EXPECT_TRUE(messages_.empty());
        }
    }
}

TEST_F(SerialWindowTest, SpeedStepWhileOpenDropsWaitingBytes) {
    TFCOMM& win = Start();
    QTest::mouseClick(Control<PanelLabel>(win, "BTCon"), Qt::LeftButton);
    // A delay this long keeps the polling from taking the bytes out of the queue by itself.
    win.COMM2->SetComPortPollingDelay(60000);  // keep the bytes waiting in the queue
    ASSERT_EQ(pty_.Write(kFrameLine), ssize_t(kFrameLine.size()));
    // Waits until all eleven bytes sit in the input queue.
    ASSERT_TRUE(PumpUntil([&] { return win.COMM2->InputQueueCount() == int32_t(kFrameLine.size()); }));
    // Changing the speed while the port is open empties the input queue.
    win.Button2Click();
    EXPECT_EQ(win.COMM2->ComPortSpeed(), TComPortBaudRate::br4800);
    EXPECT_EQ(win.COMM2->InputQueueCount(), 0);
    // A receive tick forced after the change finds nothing, so no frame is decoded and no partial
    // text is left.
    win.COMM2->ReceiveTick();
    EXPECT_TRUE(decodedFrames_.empty());
    EXPECT_TRUE(win.State.SerialLoText.empty());
}

}  // namespace
