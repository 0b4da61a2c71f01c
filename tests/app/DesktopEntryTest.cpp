// What `cmake --install` puts on the desktop: an entry through which a folder
// (or a photo) is opened with Pebblewax, and its icon.
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QMap>
#include <QStandardPaths>

namespace {

// Runs a program to its end and returns its standard output and standard error as one text, so a
// failed expectation can print everything it said. A process that crashed or had to be killed
// gives the exit code -1.
QString run(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // The limit is 60000 ms, one minute. After kill() a second wait is needed so that the process
    // has really ended before its exit status is read.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// The keys of the entry's "[Desktop Entry]" group.
QMap<QString, QString> readEntry(const QString& path)
{
    // Stays empty if the file cannot be opened; each lookup then gives an empty string and the
    // comparisons fail.
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Trimming also removes a carriage return. "Exec=pebblewax %F" is split at the first "="
        // only, so a value may itself contain one.
        const QString line = QString::fromUtf8(raw).trimmed();
        // Every group header switches the flag, so a key such as Exec in a later group cannot
        // replace the one from the main group.
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.section(QLatin1Char('='), 0, 0).trimmed(), line.section(QLatin1Char('='), 1).trimmed());
    }
    return keys;
}

} // namespace

// Installs only the "desktop" component into a temporary prefix, so the real system is untouched,
// then follows the installed entry to its icon and finally hands it to the system's validator.
TEST(DesktopEntryTest, InstalledEntryOpensFoldersAndValidates)
{
    testutil::TempFolder prefix;
    int code = -1;
    const QString out = run(QStringLiteral(PW_CMAKE_COMMAND),
                            {QStringLiteral("--install"), QStringLiteral(PW_BUILD_DIR), QStringLiteral("--component"),
                             QStringLiteral("desktop"), QStringLiteral("--prefix"), prefix.path()},
                            &code);
    ASSERT_EQ(code, 0) << out.toStdString();

    const QString entry = prefix.filePath(QStringLiteral("share/applications/com.vandrel.orvo.pebblewax.desktop"));
    ASSERT_TRUE(QFile::exists(entry)) << out.toStdString();
    const QMap<QString, QString> desktop = readEntry(entry);
    EXPECT_EQ(desktop.value(QStringLiteral("Type")), QStringLiteral("Application"));
    // Every folder opened or dropped reaches the program as an argument.
    EXPECT_EQ(desktop.value(QStringLiteral("Exec")), QStringLiteral("pebblewax %F"));
    // The list may end in a semicolon, and skipping empty parts drops the blank piece after it.
    const QStringList types = desktop.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* type : {"inode/directory", "image/jpeg"})
        EXPECT_TRUE(types.contains(QString::fromLatin1(type))) << type;

    // The entry's Icon value is a bare name, so folder and extension are added here; a mismatch
    // between entry and installed file fails at the open below.
    const QString icon = prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/")
                                         + desktop.value(QStringLiteral("Icon")) + QStringLiteral(".svg"));
    QFile svg(icon);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << icon.toStdString();
    EXPECT_TRUE(svg.readAll().trimmed().startsWith("<svg"));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The skip comes last so that the checks above run even where the validator is absent.
    if (validator.isEmpty())
        GTEST_SKIP() << "no desktop-file-validate (package desktop-file-utils)";
    const QString report = run(validator, {entry}, &code);
    EXPECT_EQ(code, 0) << report.toStdString();
    // Warnings can leave the exit code at 0, so the output must be empty as well.
    EXPECT_EQ(report.trimmed(), QString()) << "warnings or hints: " << report.toStdString();
}
