#include "app/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SettingsLocation ChooseSettingsLocation(const QString& executablePath, const QString& userConfigDir,
                                        const QString& homeDir)
{
    const QFileInfo exe(executablePath);
    // "velumet" keeps "velumet.ini", and so does "velumet.exe".
    QString stem = exe.absoluteFilePath();
    if (stem.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        stem.chop(4);
    const QString beside = stem + QStringLiteral(".ini");
    const QFileInfo besideFile(beside);
    const bool folderWritable = QFileInfo(exe.absolutePath()).isWritable();
    const bool fileWritable = besideFile.isFile() && besideFile.isWritable();
    // A program installed by the package manager: even when the administrator
    // runs it (sudo, to reach a serial port), nothing is written into /usr.
    const QString folder = exe.absolutePath() + u'/';
    const bool systemFolder = folder.startsWith(QStringLiteral("/usr/")) || folder == QStringLiteral("/bin/");

    SettingsLocation place;
    if (!systemFolder && (folderWritable || fileWritable)) {
        place.file = beside;
        place.defaultHexDir = QDir::toNativeSeparators(exe.absolutePath());
        place.besideExecutable = true;
    } else {
        place.file = QDir(userConfigDir).absoluteFilePath(QStringLiteral("velumet/velumet.ini"));
        place.defaultHexDir = QDir::toNativeSeparators(homeDir);
    }
    return place;
}

SettingsLocation SettingsLocationOfThisProgram()
{
    return ChooseSettingsLocation(QCoreApplication::applicationFilePath(),
                                  QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                  QDir::homePath());
}

bool SettingsFile::storeContents(const QByteArray& contents)
{
    // The user's configuration folder may not exist yet on a first start.
    const QFileInfo file(fileName());
    if (!file.dir().exists())
        QDir().mkpath(file.absolutePath());
    return IniFile::storeContents(contents);
}
