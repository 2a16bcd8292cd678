#include "app/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

SettingsLocation ChooseSettingsLocation(const QString& executablePath, const QString& userConfigDir,
                                        const QString& homeDir)
{
    const QFileInfo exe(executablePath);
    const QString beside = exe.absoluteFilePath() + QStringLiteral(".ini");
    const QFileInfo besideFile(beside);
    const bool folderWritable = QFileInfo(exe.absolutePath()).isWritable();
    const bool fileWritable = besideFile.isFile() && besideFile.isWritable();

    SettingsLocation place;
    if (folderWritable || fileWritable) {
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
    const QFileInfo file(fileName());
    if (!file.dir().exists())
        QDir().mkpath(file.absolutePath());
    if (IniFile::storeContents(contents))
        return true;

    // The usual write goes through a new file beside this one and a rename;
    // a read-only folder refuses that, while the file itself may be written.
    if (!file.isFile() || !file.isWritable() || QFileInfo(file.absolutePath()).isWritable())
        return false;
    QSaveFile inPlace(fileName());
    inPlace.setDirectWriteFallback(true);
    if (!inPlace.open(QIODevice::WriteOnly))
        return false;
    if (inPlace.write(contents) != contents.size()) {
        inPlace.cancelWriting();
        return false;
    }
    return inPlace.commit();
}
