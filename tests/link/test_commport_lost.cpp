// A serial port that goes away while open and comes back: the driver opens COM1 by a symlink
// to a pseudo-terminal's slave; the test plays the adapter being pulled out by closing the
// pseudo-terminal and/or removing the symlink, and its return by pointing the symlink at a
// fresh pseudo-terminal. The ticks are driven by the test (the poll is set far apart), so
// every step is seen in order; one test lets the driver's own timers run.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "link/commport.h"
#include "link/commport_baud.h"
#include "link/test_commport_pty.h"

namespace {

using commport_detail::JudgeRead;
using commport_detail::ReadOutcome;
using testpty::Bytes;
using testpty::OpenDescriptorsOf;
using testpty::Pty;
using testpty::PumpUntil;
using testpty::ToBytes;

TEST(CommPortJudgeRead, WhatAReadSaysAboutTheLine) {
    const struct {
        const char* name;
        long n;
        int error;
        bool hungUp;
        bool nodeMissing;
        ReadOutcome outcome;
        std::string reason;
    } cases[] = {
        {"bytes", 5, 0, false, false, ReadOutcome::Data, ""},
        {"bytes, though the node is gone", 3, 0, false, true, ReadOutcome::Data, ""},
        {"idle", 0, 0, false, false, ReadOutcome::Nothing, ""},
        {"empty non-blocking queue", -1, EAGAIN, false, false, ReadOutcome::Nothing, ""},
        {"interrupted", -1, EINTR, false, false, ReadOutcome::Nothing, ""},
        {"input/output error", -1, EIO, false, false, ReadOutcome::Gone, std::strerror(EIO)},
        {"no such device or address", -1, ENXIO, false, false, ReadOutcome::Gone, std::strerror(ENXIO)},
        {"no such device", -1, ENODEV, false, false, ReadOutcome::Gone, std::strerror(ENODEV)},
        {"bad descriptor", -1, EBADF, false, false, ReadOutcome::Gone, std::strerror(EBADF)},
        {"hung up", 0, 0, true, false, ReadOutcome::Gone, "the line hung up"},
        {"hung up, node gone", 0, 0, true, true, ReadOutcome::Gone, "the line hung up"},
        {"node gone", 0, 0, false, true, ReadOutcome::Gone, "its device node is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const commport_detail::ReadVerdict v = JudgeRead(c.n, c.error, c.hungUp, c.nodeMissing);
        EXPECT_EQ(v.outcome, c.outcome);
        EXPECT_EQ(v.reason, c.reason);
    }
}

// COM1 is the symlink <scratch>/ttyUSB0; the first pseudo-terminal stands behind it. The line
// settings are not the defaults, so that a reopen with other settings shows.
class LostPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        link_ = dir_.filePath(QStringLiteral("ttyUSB0")).toStdString();
        first_ = std::make_unique<Pty>();
        ASSERT_TRUE(first_->ok()) << "no pseudo-terminal available";
        firstSlave_ = first_->slave();
        ASSERT_TRUE(PointLinkAt(firstSlave_));
        port_.SetPortDeviceName(TComPortNumber::pnCOM1, link_);
        port_.SetComPort(TComPortNumber::pnCOM1);
        port_.SetComPortSpeed(TComPortBaudRate::br2400);
        port_.SetComPortStopBits(TComPortStopBits::sb2BITS);
        port_.SetComPortSwHandshaking(TComPortSwHandshaking::shXONXOFF);
        port_.SetComPortPollingDelay(60000);  // only the test's own ticks read
        port_.SetOnReceiveData([this](TCommPortDriver*, const uint8_t* data, int32_t size) {
            received_.insert(received_.end(), data, data + size);
        });
        port_.SetOnLineLost([this](TCommPortDriver* sender, const std::string& reason) {
            lost_.push_back(reason);
            // Told after the driver has let go of the port.
            EXPECT_EQ(sender->State(), TComPortState::Lost);
            EXPECT_FALSE(sender->IsOpen());
        });
        port_.SetOnLineBack([this](TCommPortDriver* sender) {
            ++back_;
            EXPECT_EQ(sender->State(), TComPortState::Open);
            EXPECT_TRUE(sender->IsOpen());
        });
    }

    bool PointLinkAt(const std::string& target) {
        ::unlink(link_.c_str());
        return ::symlink(target.c_str(), link_.c_str()) == 0;
    }
    void RemoveLink() { ASSERT_EQ(::unlink(link_.c_str()), 0) << std::strerror(errno); }

    // Writes on a pseudo-terminal and reads it through the driver's receive step.
    void SendAndReceive(const Pty& pty, const std::string& text) {
        const Bytes bytes = ToBytes(text);
        ASSERT_EQ(pty.Write(bytes), ssize_t(bytes.size()));
        ASSERT_TRUE(PumpUntil([&] { return port_.InputQueueCount() >= int32_t(bytes.size()); }));
        port_.ReceiveTick();
    }

    // Opens the port and shows that bytes of the first pseudo-terminal arrive.
    void OpenAndReceive() {
        ASSERT_TRUE(port_.OpenPort()) << port_.LastError();
        ASSERT_EQ(port_.State(), TComPortState::Open);
        SendAndReceive(*first_, "before");
        ASSERT_EQ(received_, ToBytes("before"));
    }

    // Opens the port, receives, then pulls the adapter out (the far side closes, its name
    // stays dangling) and lets the receive step find the loss.
    void OpenAndLose() {
        OpenAndReceive();
        first_.reset();
        port_.ReceiveTick();
        ASSERT_EQ(port_.State(), TComPortState::Lost);
    }

    // The device comes back: a fresh pseudo-terminal behind the port's name.
    std::unique_ptr<Pty> BringBack() {
        auto pty = std::make_unique<Pty>();
        EXPECT_TRUE(pty->ok());
        EXPECT_TRUE(PointLinkAt(pty->slave())) << std::strerror(errno);
        return pty;
    }

    // The port is lost: told once with the reason, closed, its receive poll replaced by the
    // slow watch for its return.
    void ExpectLost(const std::string& reason) {
        EXPECT_EQ(port_.State(), TComPortState::Lost);
        EXPECT_FALSE(port_.IsOpen());
        ASSERT_EQ(lost_.size(), 1u);
        EXPECT_EQ(lost_[0], reason);
        EXPECT_EQ(back_, 0);
        EXPECT_EQ(OpenDescriptorsOf(firstSlave_), 0) << "the vanished device is still held";
        EXPECT_EQ(port_.ReceiveTimerPeriod(), 0);
        EXPECT_EQ(port_.WatchTimerPeriod(), kLostPortWatchDelay);
        EXPECT_NE(port_.LastError().find(link_), std::string::npos) << port_.LastError();
    }

    QTemporaryDir dir_;
    std::string link_;
    std::unique_ptr<Pty> first_;
    std::string firstSlave_;
    TCommPortDriver port_;
    Bytes received_;
    std::vector<std::string> lost_;
    int back_ = 0;
};

TEST_F(LostPortTest, AVanishedPortIsClosedWatchedAndOpenedAgainWithItsSettings) {
    const struct {
        const char* name;
        std::function<void()> vanish;
        const char* reason;
    } cases[] = {
        {"adapter pulled out: the line hangs up and its node goes",
         [this] {
             first_.reset();
             RemoveLink();
         },
         "the line hung up"},
        {"the line hangs up, its name stays behind dangling", [this] { first_.reset(); }, "the line hung up"},
        {"its node is removed while its handle still reads", [this] { RemoveLink(); }, "its device node is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first_ = std::make_unique<Pty>();
        ASSERT_TRUE(first_->ok());
        firstSlave_ = first_->slave();
        ASSERT_TRUE(PointLinkAt(firstSlave_));
        received_.clear();
        lost_.clear();
        back_ = 0;
        OpenAndReceive();

        c.vanish();
        for (int i = 0; i < 5; ++i) port_.ReceiveTick();
        ExpectLost(c.reason);

        // While it stays away the watch finds nothing and says nothing.
        for (int i = 0; i < 3; ++i) port_.WatchTick();
        EXPECT_EQ(port_.State(), TComPortState::Lost);
        EXPECT_EQ(lost_.size(), 1u);
        EXPECT_EQ(back_, 0);

        // It comes back (a new pseudo-terminal behind the same name): opened again, told once,
        // with the settings it had.
        const auto second = BringBack();
        port_.WatchTick();
        ASSERT_EQ(port_.State(), TComPortState::Open) << port_.LastError();
        EXPECT_EQ(back_, 1);
        EXPECT_EQ(lost_.size(), 1u);
        EXPECT_EQ(OpenDescriptorsOf(second->slave()), 1);
        EXPECT_EQ(port_.ReceiveTimerPeriod(), 60000);
        EXPECT_EQ(port_.WatchTimerPeriod(), 0);
        EXPECT_EQ(commport_detail::PortBaudRate(second->master()), 2400u);
        EXPECT_NE(second->Settings().c_cflag & CSTOPB, 0u);
        EXPECT_NE(second->Settings().c_iflag & IXON, 0u);
        EXPECT_TRUE(port_.LastError().empty()) << port_.LastError();

        // Readings flow again; further ticks tell nothing more.
        SendAndReceive(*second, "after");
        EXPECT_EQ(received_, ToBytes("beforeafter"));
        for (int i = 0; i < 3; ++i) {
            port_.WatchTick();
            port_.ReceiveTick();
        }
        EXPECT_EQ(lost_.size(), 1u);
        EXPECT_EQ(back_, 1);
        port_.ClosePort();
        EXPECT_EQ(OpenDescriptorsOf(second->slave()), 0);
    }
}

TEST_F(LostPortTest, SettingsChangedWhileLostAreTheOnesOpenedWith) {
    OpenAndLose();
    port_.SetComPortSpeed(TComPortBaudRate::br4800);
    port_.SetComPortStopBits(TComPortStopBits::sb1BITS);
    const auto second = BringBack();
    port_.WatchTick();
    ASSERT_EQ(port_.State(), TComPortState::Open);
    EXPECT_EQ(commport_detail::PortBaudRate(second->master()), 4800u);
    EXPECT_EQ(second->Settings().c_cflag & CSTOPB, 0u);
}

TEST_F(LostPortTest, ClosingALostPortEndsTheWatch) {
    OpenAndLose();
    // The port is still bound to COM1 while lost.
    port_.SetComPort(TComPortNumber::pnCOM2);
    port_.SetComPortInBufSize(16);
    EXPECT_EQ(port_.ComPort(), TComPortNumber::pnCOM1);
    EXPECT_EQ(port_.ComPortInBufSize(), 2048);

    port_.ClosePort();
    EXPECT_EQ(port_.State(), TComPortState::Closed);
    EXPECT_EQ(port_.WatchTimerPeriod(), 0);
    EXPECT_EQ(port_.ReceiveTimerPeriod(), 0);
    const auto second = BringBack();
    port_.WatchTick();
    EXPECT_EQ(port_.State(), TComPortState::Closed);
    EXPECT_EQ(OpenDescriptorsOf(second->slave()), 0);
    EXPECT_EQ(back_, 0);
}

TEST_F(LostPortTest, OpeningALostPortByHand) {
    OpenAndReceive();
    first_.reset();
    RemoveLink();
    port_.ReceiveTick();
    ASSERT_EQ(port_.State(), TComPortState::Lost);
    // Still away: refused with the reason, and the watch goes on.
    EXPECT_FALSE(port_.OpenPort());
    EXPECT_EQ(port_.State(), TComPortState::Lost);
    EXPECT_EQ(port_.WatchTimerPeriod(), kLostPortWatchDelay);
    EXPECT_EQ(port_.LastError(), link_ + ": " + std::strerror(ENOENT));
    // Back: opened, as any open by hand, without the return being told.
    const auto second = BringBack();
    EXPECT_TRUE(port_.OpenPort());
    EXPECT_EQ(port_.State(), TComPortState::Open);
    EXPECT_EQ(port_.ReceiveTimerPeriod(), 60000);
    EXPECT_EQ(OpenDescriptorsOf(second->slave()), 1);
    EXPECT_EQ(back_, 0);
    port_.WatchTick();
    EXPECT_EQ(OpenDescriptorsOf(second->slave()), 1);
}

TEST_F(LostPortTest, ADeviceHeldByAnotherProgramIsLookedForAgainLater) {
    OpenAndLose();
    const auto second = BringBack();
    {
        TCommPortDriver other;  // took the returning device first
        other.SetPortDeviceName(TComPortNumber::pnCOM2, second->slave());
        ASSERT_TRUE(other.OpenPort());
        port_.WatchTick();
        EXPECT_EQ(port_.State(), TComPortState::Lost);
        EXPECT_NE(port_.LastError().find("in use"), std::string::npos) << port_.LastError();
        EXPECT_EQ(back_, 0);
    }
    port_.WatchTick();
    EXPECT_EQ(port_.State(), TComPortState::Open);
    EXPECT_EQ(back_, 1);
    EXPECT_EQ(lost_.size(), 1u);
}

// The same with the driver's own timers: the receive poll finds the loss, the watch the
// return.
TEST_F(LostPortTest, TheDriversTimersFindTheLossAndTheReturn) {
    OpenAndReceive();
    port_.SetComPortPollingDelay(5);
    first_.reset();
    RemoveLink();
    ASSERT_TRUE(PumpUntil([&] { return !lost_.empty(); }));
    ExpectLost("the line hung up");
    const auto second = BringBack();
    ASSERT_TRUE(PumpUntil([&] { return back_ > 0; }));
    const Bytes after = ToBytes("after");
    ASSERT_EQ(second->Write(after), ssize_t(after.size()));
    ASSERT_TRUE(PumpUntil([&] { return received_.size() >= 11; }));
    EXPECT_EQ(received_, ToBytes("beforeafter"));
    EXPECT_EQ(lost_.size(), 1u);
    EXPECT_EQ(back_, 1);
}

}  // namespace
