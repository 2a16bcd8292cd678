#include "app/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

bool canCreateFileIn(const QString& folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("velumet-XXXXXX.tmp")));
    return probe.open();   // removed again when probe goes
}

// Opening for reading and writing neither truncates nor touches the file.
bool canWrite(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadWrite);
}

} // namespace

SettingsLocation ChooseSettingsLocation(const QString& executablePath, const QString& userConfigDir,
                                        const QString& documentsDir)
{
    const QFileInfo exe(executablePath);
    // "velumet" keeps "velumet.ini", and so does "velumet.exe".
    QString stem = exe.absoluteFilePath();
    if (stem.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        stem.chop(4);
    const QString beside = stem + QStringLiteral(".ini");
    const bool besidePresent = QFileInfo(beside).isFile();
    // A program installed by the package manager: even when the administrator
    // runs it (sudo, to reach a serial port), nothing is written into /usr.
    const QString folder = exe.absolutePath() + u'/';
    const bool systemFolder = folder.startsWith(QStringLiteral("/usr/")) || folder == QStringLiteral("/bin/");

    SettingsLocation place;
    place.userFile = QDir(userConfigDir).absoluteFilePath(QStringLiteral("velumet/velumet.ini"));
    place.defaultHexDir = QDir::toNativeSeparators(documentsDir);
    if (!systemFolder && canCreateFileIn(exe.absolutePath()) && (!besidePresent || canWrite(beside))) {
        place.file = beside;
        place.besideExecutable = true;
    } else {
        place.file = place.userFile;
    }
    place.readFile = !QFileInfo::exists(place.file) && besidePresent ? beside : place.file;
    return place;
}

SettingsLocation SettingsLocationOfThisProgram()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        documents = QDir::homePath();
    return ChooseSettingsLocation(QCoreApplication::applicationFilePath(),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                  documents);
}

bool SettingsFile::storeContents(const QByteArray& contents)
{
    // The user's configuration folder may not exist yet on a first start.
    const QFileInfo file(fileName());
    if (!file.dir().exists())
        QDir().mkpath(file.absolutePath());
    return IniFile::storeContents(contents);
}
