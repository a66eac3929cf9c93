// What ms42k log leaves behind when it is killed, and its fallback file in a shared folder
// whose name another user can guess.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QThread>

#include "cli/logsink.h"
#include "logger_test_support.h"

using namespace logger_test;

// kill -9 of a logger: its record table lived in a temporary folder; nothing of it stays.
TEST_F(LoggerRun, AKilledLoggerLeavesNothingInTheTemporaryFolder) {
    for (const char* out : {"k.txt", "k.db"}) {
        SCOPED_TRACE(out);
        Child child(dir_.path(), Tmp());
        child.Start({QStringLiteral("--simulate"), QStringLiteral("--out"), Path(QString::fromLatin1(out))});
        QThread::msleep(1500);
        ASSERT_TRUE(child.Running()) << child.Err().toStdString();
        child.Signal(SIGKILL);
        child.Finish(10);
        EXPECT_EQ(QDir(Tmp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
                  "");
    }
}

// The fallback file's name is easy to guess: a link planted at it (also a dangling one) is
// neither followed nor replaced; the rows go to the next free name.
TEST_F(LoggerRun, AFallbackNameWithAPlantedLinkIsNotWrittenThrough) {
    const QString shared = Path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    const std::string victim = Path(QStringLiteral("victim.txt")).toStdString();
    // Links at the names of this second and the next few.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 5; ++s) {
        const QString stamp = now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const std::string link = (shared + QStringLiteral("/out.unwritten-") + stamp + QStringLiteral(".txt")).toStdString();
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    }
    std::string why;
    const std::string written =
        WriteFallback(Path(QStringLiteral("gone/out.txt")).toStdString(), "rows\r\n", {shared.toStdString()}, why);
    ASSERT_FALSE(written.empty()) << why;
    struct stat st {};
    EXPECT_NE(::lstat(victim.c_str(), &st), 0) << "written through a planted link";
    ASSERT_EQ(::lstat(written.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << written;
}
