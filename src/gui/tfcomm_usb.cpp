// USB cable link: the device list, connecting, the feature report and the request, the
// connection watchdog and the device log lines. The road from the cable's reports to a
// recorded row is the meter session's; the window subscribes to what it announces.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include "gui/application.h"
#include "gui/program.h"
#include "gui/tfcomm.h"
#include "gui/widgets.h"
#include "link/cableconnection.h"
#include "link/cablelink.h"
#include "link/hidcontroller.h"
#include "link/simcable_backend.h"
#include "session/metersession.h"

namespace {
// Where an entry of DevListBox keeps its taken device.
constexpr int kDeviceRole = Qt::UserRole + 1;

QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// The id a cable is chosen by, as ms42k scan lists it: its node, and its serial number where
// it has one.
QString CableIdOf(THidDevice* d) {
    return d ? cable::DeviceId(QString::fromStdString(d->DeviceInfo().DevicePath), d->SerialText()) : QString();
}
}  // namespace

void TFCOMM::BindUsbHandlers() {
    // The cable's controls and its watchdog.
    GuardedConnect(USBCon, &QToolButton::clicked, this, [this] { USBConClick(); });
    GuardedConnect(SendData, &QPushButton::clicked, this, [this] { SendDataClick(); });
    GuardedConnect(ReadBtn, &QToolButton::clicked, this, [this] { ReadBtnClick(); });
    GuardedConnect(SetFeature, &QPushButton::clicked, this, [this] { SetFeatureClick(); });
    GuardedConnect(START1, &QAction::triggered, this, [this] { USBConClick(); });
    GuardedConnect(ConTimer, &QTimer::timeout, this, [this] { ConTimerTimer(); });
    // Every report with meter data adds a line to the log, dozens per frame: the list must
    // take long runs of one-line entries in linear time. Lines of one height are laid out in
    // one pass: placing thousands of them is quick, where batches would take dozens of passes
    // through the event loop for each layout.
    HistoryListBox->setUniformItemSizes(true);
    HistoryListBox->setLayoutMode(QListView::SinglePass);
    // The road of a reading: the window shows what the session announces.
    Session = std::make_unique<MeterSession>();
    UsbLink = &Session->Link();
    MeterSession* road = Session.get();
    road->SetTable(T22GDB.get());  // the window's one record table, open or not
    // The record controls are the gates' options, read for every reading.
    road->SetOptionsSource([this] {
        RecordOptions o;
        o.RecordLimit = State.RecordLimit;
        o.SamplingOn = RecordSI->isChecked();
        o.SamplingText = RecordSITime->text().toStdString();
        o.RepeatSuppression = RepeatSet->isChecked();
        o.RecallOn = RecallCheck->isChecked();
        return o;
    });
    connect(road, &MeterSession::LogLine, this, [this](const QString& line) { Log(line); });
    connect(road, &MeterSession::BurstEnded, this, [this](const cable::ReportOutcome& out) {
        State.SerialLine.clear();
        if (out.newFrame) {
            MemoText = out.burst;
            if (Memo1->isVisible()) Memo1->setPlainText(Latin1(out.burst));
        } else if (out.appended) {
            MemoText += out.burst;
            if (Memo1->isVisible()) {
                Memo1->moveCursor(QTextCursor::End);
                Memo1->insertPlainText(Latin1(out.burst));
            }
        }
        // The frame-length label is hidden in the designed window: set when it is shown.
        if (!USBtxt1->isHidden()) USBtxt1->setText(QString::number(Session->CableText().FrameLen));
        if (out.frameComplete) ++UsbFramesDecoded;
    });
    // The decoder's display steps; the record step between them is the session's.
    connect(road, &MeterSession::FrameDecoded, this, [this](const DecodeResult& r) { ShowFrameSteps(r); });
    connect(road, &MeterSession::FrameDone, this, [this](const DecodeResult& r) { ShowFrameEnd(r); });
    connect(road, &MeterSession::RowAppended, this,
            [this](qint64, const RecordRow& row, const QDateTime& at) { RowRecorded(row, at); });
    connect(road, &MeterSession::ReadingNotRecorded, this, [this](GateResult why) { RecordingHeldBack(why); });
    // A frame of the cable that fails is logged and the link goes on; a direct caller of the
    // decoder gets the error instead.
    connect(road, &MeterSession::FrameFailed, this, [this](const QString& error) {
        if (DirectDecodes == 0) Log(QStringLiteral("Frame not shown: ") + error);
    });
    connect(road, &MeterSession::RecordingFailed, this, [this](const QString& reason) {
        if (DirectDecodes == 0) CableRecordingFailed(reason);
    });
    connect(road, &MeterSession::MeterSilent, this, [this] {
        USBCon->setChecked(false);
        Ui::ShowMessage(QString::fromLatin1(cable::kMeterSilentMessage));
    });
    connect(road, &MeterSession::CableRemoved, this, [this] { USBCon->setChecked(false); });
    connect(road, &MeterSession::CableDead, this, [this](const QString& reason) {
        USBCon->setChecked(false);
        Log(QStringLiteral("CABLE LOST: ") + reason);
        Ui::ShowMessage(QStringLiteral("The USB interface cable stopped working.\n\n") + reason);
    });
    connect(road, &MeterSession::AccessRefused, this, [this](const QString& reason) {
        Log(QStringLiteral("ACCESS REFUSED: ") + reason);
        Ui::ShowMessage(cable::AccessRefusedMessage(reason));
    });
    connect(road, &MeterSession::NotConnected, this, [this] {
        Ui::ShowMessage(QString::fromLatin1(cable::kNotConnectedMessage));
        USBCon->setChecked(false);
    });
    Guard([this] {
        HidCtl = std::make_unique<THidDeviceController>(this, Options.hidBackend);
        HidCtl->SetOnArrival(THidPlugEvent(this, &TFCOMM::HidCtlArrival));
        HidCtl->SetOnEnumerate(THidEnumerateEvent(this, &TFCOMM::HidCtlEnumerate));
        HidCtl->SetOnDeviceDataError(THidDataErrorEvent(this, &TFCOMM::HidCtlDeviceDataError));
        HidCtl->SetOnRemoval(THidPlugEvent(this, &TFCOMM::HidCtlRemoval));
        // Assigning the change event runs a device change at once: the first device list.
        HidCtl->SetOnDeviceChange(TNotifyEvent(this, &TFCOMM::HidCtlDeviceChange));
    });
}

void TFCOMM::ShutdownUsb() {
    // The reading stops first: a report still waiting in the hand-over must not complete a
    // frame (and ask for the next one) once the device list is gone.
    if (UsbLink) UsbLink->Close();
    if (!HidCtl) return;
    HidCtl->SetOnDeviceChange({});
    HidCtl->SetOnArrival({});
    HidCtl->SetOnRemoval({});
    HidCtl->SetOnEnumerate({});
    SelectedDevice = nullptr;
    // Give every taken device back (this stops its reader), then let the controller go.
    if (DevListBox) {
        for (int i = 0; i < DevListBox->count(); ++i) {
            THidDevice* d = DevListDevice(i);
            DevListBox->item(i)->setData(kDeviceRole, QVariant());
            delete d;
        }
        DevListBox->clear();
    }
    HidCtl.reset();
}

THidDevice* TFCOMM::DevListDevice(int row) const {
    if (!DevListBox || row < 0 || row >= DevListBox->count()) return nullptr;
    return reinterpret_cast<THidDevice*>(DevListBox->item(row)->data(kDeviceRole).value<quintptr>());
}

QString TFCOMM::DeviceDisplayName(THidDevice* HidDev) {
    const HIDD_ATTRIBUTES a = HidDev->HiddAttributes();
    return cable::DeviceDisplayName(HidDev->ProductText(), HidDev->SerialText(), a.VendorID, a.ProductID);
}

bool TFCOMM::PickSelectedDevice() {
    SelectedDevice = nullptr;
    if (!DevListBox || DevListBox->count() == 0) return false;
    THidDevice* d = DevListDevice(DevListBox->currentRow());
    if (!d) return false;
    SelectedDevice = d;
    if (UsbLink) UsbLink->SetCable(d);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Device list

void TFCOMM::HidCtlDeviceChange(QObject*) {
    // The cable selected before the change. While "Connect" is down it is the one being read
    // and is found again by its id in the rebuilt list: a cable plugged in meanwhile does not
    // take its place.
    QString keptId;
    if (THidDevice* d = DevListDevice(DevListBox->currentRow())) keptId = CableIdOf(d);
    const bool reading = USBCon->isChecked();
    // 1. The reading of the selected device stops.
    ReadBtn->setChecked(false);
    ReadBtnClick();
    // 2. Every taken device goes back to the controller; the list is emptied.
    SelectedDevice = nullptr;
    if (UsbLink) UsbLink->SetCable(nullptr);
    std::vector<THidDevice*> taken;
    for (int i = 0; i < DevListBox->count(); ++i) taken.push_back(DevListDevice(i));
    DevListBox->clear();
    for (THidDevice* d : taken) delete d;
    // 3. Every plugged device is listed and taken.
    if (HidCtl) HidCtl->EnumerateDevices();
    // 4. The cable: the one being read, or else the first "USB to Serial" cable that no other
    // program holds (or the one of the id given on the command line); a new choice is logged.
    std::vector<cable::ListedDevice> list;
    for (int i = 0; i < DevListBox->count(); ++i) {
        THidDevice* d = DevListDevice(i);
        list.push_back({DevListBox->item(i)->text(), d ? QString::fromStdString(d->DeviceInfo().DevicePath) : QString(),
                        d ? d->SerialText() : QString()});
    }
    int cableRow = -1;
    for (int i = 0; i < int(list.size()) && reading && !keptId.isEmpty() && cableRow < 0; ++i)
        if (DevListDevice(i) && CableIdOf(DevListDevice(i)) == keptId) cableRow = i;
    const bool kept = cableRow >= 0;
    if (!kept) {
        cableRow = cable::ChooseCable(list, QString::fromStdString(Options.cableId), [this](int row) {
            THidDevice* d = DevListDevice(row);
            uint32_t error = 0;
            return d && d->ReadWriteAccess() && d->Claim(error) != nullptr;
        });
        if (cableRow >= 0 && CableIdOf(DevListDevice(cableRow)) != keptId)
            Log(QStringLiteral("Cable chosen: ") + CableIdOf(DevListDevice(cableRow)));
    }
    DevListBox->setCurrentRow(cableRow);
    if (cableRow < 0) DevListBox->clearSelection();
    if (UsbLink) UsbLink->SetCable(DevListDevice(cableRow));

    // A change elsewhere on the bus (a mouse, another cable plugged in) must not end a
    // recording: while "Connect" stays down and the cable being read is listed again, its
    // reading starts again. A cable not read before is read only when the user connects it,
    // which sends it the baud-rate feature report first.
    if (reading && kept && USBCon->isChecked() && PickSelectedDevice() && UsbLink->Resume())
        Log(QStringLiteral("Link resumed: ") + DeviceDisplayName(SelectedDevice));
    // The cable being read is no longer listed (its removal normally says so first).
    if (reading && !kept && USBCon->isChecked()) {
        USBCon->setChecked(false);
        if (UsbLink) UsbLink->Disconnect();
    }
}

bool TFCOMM::HidCtlEnumerate(THidDevice* HidDev, int32_t Idx) {
    auto* item = new QListWidgetItem(DeviceDisplayName(HidDev));
    DevListBox->addItem(item);
    THidDevice* taken = nullptr;
    if (HidCtl && HidCtl->TakeByIndex(Idx, taken))
        item->setData(kDeviceRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(taken)));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Connecting

void TFCOMM::ReadBtnClick() {
    if (!PickSelectedDevice()) return;
    if (!SelectedDevice->ReadWriteAccess()) {
        ReadBtn->setChecked(false);
        return;
    }
    // ReadBtn is never down: the reading stops.
    UsbLink->StopReading();
}

void TFCOMM::USBConClick() {
    ReadBtnClick();
    if (!PickSelectedDevice()) {
        SetFeatureClick();  // tells the user and sets USBCon up
        return;
    }
    if (USBCon->isChecked()) {
        USBtxt->setText(QString());
        if (!UsbLink->Connect(cable::FeatureBuffer(B9600->isChecked(), B4800->isChecked(), B2400->isChecked())))
            USBCon->setChecked(false);
    } else {
        SetFeatureClick();
        UsbLink->ResetIdleCounters();
        UsbLink->Disconnect();
    }
}

void TFCOMM::SetFeatureClick() {
    if (!PickSelectedDevice()) {
        Ui::ShowMessage(QString::fromLatin1(cable::kNotConnectedMessage));
        USBCon->setChecked(false);
        return;
    }
    UsbLink->SendFeature(cable::FeatureBuffer(B9600->isChecked(), B4800->isChecked(), B2400->isChecked()));
}

void TFCOMM::SendDataClick() {
    if (!PickSelectedDevice()) {
        Ui::ShowMessage(QString::fromLatin1(cable::kNotConnectedMessage));
        USBCon->setChecked(false);
        return;
    }
    UsbLink->SendRequest();
}

// ---------------------------------------------------------------------------------------------
// Input reports

void TFCOMM::HidDataHandler(THidDevice*, uint8_t ReportID, const uint8_t* Data, uint16_t Size) {
    Session->HandleReport(ReportID, Data, Size);
}

// ---------------------------------------------------------------------------------------------
// Watchdog

void TFCOMM::ConTimerTimer() {
    if (!Session->Tick().checked) return;
    CONok->hide();
    CONokN->show();
}

// ---------------------------------------------------------------------------------------------
// Device events

void TFCOMM::HidCtlArrival(THidDevice* HidDev) { Log(cable::ArrivalLine(DeviceDisplayName(HidDev))); }

void TFCOMM::HidCtlRemoval(THidDevice* HidDev) {
    Log(cable::RemovalLine(DeviceDisplayName(HidDev)));
    // Only the cable in use going away ends the connection; any other device leaves
    // "Connect" as it is, and the device change that follows resumes the reading.
    UsbLink->DeviceRemoved(HidDev);
}

void TFCOMM::HidCtlDeviceDataError(THidDevice* HidDev, uint32_t Error) {
    Log(cable::ReadErrorLine(cable::SystemErrorText(Error), Error));
    // A node that stays listed but fails every read is taken for removed after a while.
    if (UsbLink && HidDev && HidDev == UsbLink->Cable()) UsbLink->ReadFailed(Error);
}

// ---------------------------------------------------------------------------------------------
// Window options

bool ApplyWindowOption(const std::string& option, AppOptions& options) {
    if (option == "--simulate") {
        options.hidBackend = std::make_shared<SimCableBackend>();
        return true;
    }
    return false;
}
