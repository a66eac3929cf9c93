/*
 * Supplies the interactive defaults behind the Ui hooks, each a modal box or dialog parented to
 * the focused window, and ResetHooks, which puts them back. It also turns "description|pattern"
 * pair lists into Qt name filters, takes a save dialog's default suffix from the chosen filter,
 * and builds the program's own open and save dialogs. An exception escaping an event handler is
 * caught in notify and passed through HandleException to whichever ShowError hook is installed at
 * the time.
 */
#include "gui/application.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <memory>
#include <stdexcept>

namespace Ui {
namespace {
// Null when no window of the application has focus; the box then has no parent.
QWidget* ActiveParent() { return QApplication::activeWindow(); }

void DefaultShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("MS42K"), text, QMessageBox::Ok, ActiveParent());
    box.exec();
}
void DefaultShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, ActiveParent());
    box.exec();
}
QString DefaultOpenFileName(const QString& filter) {
    // MakeFileDialog hands over a new dialog, so the unique_ptr deletes it on every return; a
    // cancel or an empty selection gives an empty string.
    std::unique_ptr<QFileDialog> dlg(MakeFileDialog(ActiveParent(), filter, false));
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return QString();
    return dlg->selectedFiles().first();
}
QString DefaultSaveFileName(const QString& filter, const QString& defaultExt) {
    std::unique_ptr<QFileDialog> dlg(MakeFileDialog(ActiveParent(), filter, true, defaultExt));
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return QString();
    return dlg->selectedFiles().first();
}
// Any result other than Save or Discard, such as Cancel or closing the box, counts as Cancel.
ExitChoice DefaultAskSaveRows(const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("MS42K"), question,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, ActiveParent());
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save: return ExitChoice::Save;
        case QMessageBox::Discard: return ExitChoice::Discard;
        default: return ExitChoice::Cancel;
    }
}
// Anything but Yes, closing the box included, counts as No.
bool DefaultAskYesNo(const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("MS42K"), question, QMessageBox::Yes | QMessageBox::No,
                    ActiveParent());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}
ExitChoice DefaultAskSaveBeforeExit() {
    return DefaultAskSaveRows(QStringLiteral("Save recorded readings before exit?"));
}
void DefaultQuitApplication() { QApplication::quit(); }
}  // namespace

// Every hook starts at its interactive default; callers may swap one for another function, and
// ResetHooks restores these same values.
std::function<void()> QuitApplication = DefaultQuitApplication;
std::function<void(const QString&)> ShowMessage = DefaultShowMessage;
std::function<void(const QString&)> ShowError = DefaultShowError;
std::function<QString(const QString&)> OpenFileName = DefaultOpenFileName;
std::function<QString(const QString&, const QString&)> SaveFileName = DefaultSaveFileName;
std::function<ExitChoice()> AskSaveBeforeExit = DefaultAskSaveBeforeExit;
std::function<ExitChoice(const QString&)> AskSaveRows = DefaultAskSaveRows;
std::function<bool(const QString&)> AskYesNo = DefaultAskYesNo;

// Example: "Data|*.db;*.DB|All|*" gives "Data (*.db *.DB)" and "All (*)". The loop takes only
// complete pairs.
QStringList FileDialogFilters(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i];
        const QString pattern = parts[i + 1].trimmed();
        // Qt takes the patterns from the last parentheses of a filter.
        const QString patterns = QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' '));
        if (desc.endsWith(QLatin1Char(')')) && desc.contains(QLatin1Char('('))) {
            const int open = desc.lastIndexOf(QLatin1Char('('));
            // The text between the last '(' and the closing ')' is compared, ignoring case:
            // "access data files (*.DB)" with the pattern "*.db" is kept as written.
            if (desc.mid(open + 1, desc.size() - open - 2).trimmed().compare(patterns, Qt::CaseInsensitive) == 0) {
                out << desc;
                continue;
            }
        }
        out << desc + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    // A trailing description without a pattern is kept as it stands; the empty part left by a
    // trailing '|' is dropped.
    if (parts.size() % 2 == 1 && !parts.last().isEmpty()) out << parts.last();
    return out;
}

QString DefaultSuffixOf(const QString& filter) {
    // Captures the extension of the last "*.ext" at the end, before an optional ')' and spaces:
    // "Data (*.txt *.db)" gives "db". "*.*" and "*" have no letters after the dot, so they give
    // empty.
    static const QRegularExpression re(QStringLiteral("\\*\\.([A-Za-z0-9_]+)\\)?\\s*$"));
    const QRegularExpressionMatch m = re.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

void ResetHooks() {
    ShowMessage = DefaultShowMessage;
    ShowError = DefaultShowError;
    OpenFileName = DefaultOpenFileName;
    SaveFileName = DefaultSaveFileName;
    AskSaveBeforeExit = DefaultAskSaveBeforeExit;
    AskSaveRows = DefaultAskSaveRows;
    AskYesNo = DefaultAskYesNo;
    QuitApplication = DefaultQuitApplication;
}
}  // namespace Ui

namespace {
// A save dialog whose default suffix is the extension of the filter chosen when the name is
// accepted (so the overwrite question, too, asks about the name that is written).
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, QString fallback) : QFileDialog(parent), fallback_(std::move(fallback)) {}
    // The suffix is set just before the base accept, so the name that is checked for overwriting
    // already carries the chosen filter's extension; a filter without one falls back to
    // defaultExt.
    void accept() override {
        const QString ext = Ui::DefaultSuffixOf(selectedNameFilter());
        setDefaultSuffix(ext.isEmpty() ? fallback_ : ext);
        QFileDialog::accept();
    }

private:
    QString fallback_;
};
}  // namespace

// The caller owns the returned dialog.
QFileDialog* MakeFileDialog(QWidget* parent, const QString& pairs, bool save, const QString& defaultExt) {
    QFileDialog* dlg = save ? new SaveFileDialog(parent, defaultExt) : new QFileDialog(parent);
    dlg->setOption(QFileDialog::DontUseNativeDialog, true);
    // Names are matched without regard to letter case: a table saved as "old.db" is a table.
    dlg->setFilter(dlg->filter() & ~QDir::CaseSensitive);
    const QStringList filters = Ui::FileDialogFilters(pairs);
    dlg->setNameFilters(filters);
    // The first pair's filter starts out selected.
    if (!filters.isEmpty()) dlg->selectNameFilter(filters.first());
    if (save) {
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setFileMode(QFileDialog::AnyFile);
        // Until accept, the suffix is defaultExt, whatever filter is selected.
        dlg->setDefaultSuffix(defaultExt);
    } else {
        dlg->setAcceptMode(QFileDialog::AcceptOpen);
        dlg->setFileMode(QFileDialog::ExistingFile);
    }
    return dlg;
}

// Rethrowing recovers the message: a std::exception's what() is read in the local 8-bit encoding,
// and anything else gets a fixed text.
void HandleException(std::exception_ptr error) noexcept {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    // An emptied hook is skipped, and an exception from the dialog itself is swallowed so the
    // function stays noexcept.
    try {
        if (Ui::ShowError) Ui::ShowError(text);
    } catch (...) {
        // The error dialog itself failed: nothing more can be shown.
    }
}

Ms42kApplication::Ms42kApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// An event whose handler threw is reported to Qt as not handled.
bool Ms42kApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
