#include "app/IniFile.h"

#include "platform/SafeFile.h"
#include "protocol/Errors.h"

#include <QFile>
#include <QFileInfo>

IniFile::IniFile(const QString& fileName) : m_fileName(fileName) {}

IniFile::~IniFile() = default;

std::optional<IniText> IniFile::read() const {
    const QFileInfo info(m_fileName);
    if (!info.exists())
        return IniText();
    // A directory, a device or a pipe is nothing to parse (and a pipe would
    // block the reader).
    if (!info.isFile())
        return std::nullopt;
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return IniText(std::move(bytes));
}

void IniFile::failWrite() const {
    throw EIniFileError(QStringLiteral("Unable to write to ") + QFileInfo(m_fileName).absoluteFilePath());
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return read().value_or(IniText()).ReadString(section, key, def);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    return read().value_or(IniText()).ReadInteger(section, key, def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return read().value_or(IniText()).ReadBool(section, key, def);
}

std::optional<int> IniFile::parseInteger(const QString& text) {
    return IniText::parseInteger(text);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // Writing over a file that could not be read would lose its other lines.
    const std::optional<IniText> before = read();
    if (!before)
        failWrite();
    const std::optional<QByteArray> contents = before->withValue(section, key, value);
    if (!contents)
        failWrite();
    if (*contents == before->bytes())
        return;  // already so on disk
    if (!storeContents(*contents))
        failWrite();
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::storeContents(const QByteArray& contents) {
    // Written beside the file and renamed over it: a failed or interrupted
    // write leaves the old file whole (see platform/SafeFile).
    // A file the user may write in a folder where the user may not create one
    // (a settings file beside a program installed by the administrator) is
    // written in place instead, keeping its owner and permissions: otherwise
    // no setting could ever be saved.
    QString reason;
    return SafeFile::write(m_fileName, contents, &reason, SafeFile::Fallback::InPlace);
}
