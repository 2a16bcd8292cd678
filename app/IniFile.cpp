#include "app/IniFile.h"

#include "platform/SafeFile.h"
#include "protocol/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------
// Identity of the file on disk: a look-up re-reads the file only when this
// changes. Writes replace the file by renaming, which sets the new file's
// change time (and, for a file written just now, its modification time).
// ---------------------------------------------------------------------------

struct FileStamp {
    enum class Kind { Missing, Regular, Unusable };
    Kind kind = Kind::Missing;
    qint64 size = 0;
    qint64 modifiedMs = 0;   // last write of its contents
    qint64 changedMs = 0;    // last change of the file itself (a rename, its permissions)

    static FileStamp of(const QString& fileName) {
        FileStamp stamp;
        const QFileInfo info(fileName);
        if (!info.exists())
            return stamp;
        // A directory, a device or a pipe is nothing to parse (and a pipe
        // would block the reader).
        stamp.kind = info.isFile() ? Kind::Regular : Kind::Unusable;
        stamp.size = info.size();
        stamp.modifiedMs = info.lastModified().toMSecsSinceEpoch();
        stamp.changedMs = info.metadataChangeTime().toMSecsSinceEpoch();
        return stamp;
    }

    // The latest of its times: how recently the file at this name changed.
    qint64 lastChangeMs() const { return std::max(modifiedMs, changedMs); }

    bool operator==(const FileStamp& o) const {
        return kind == o.kind && size == o.size && modifiedMs == o.modifiedMs && changedMs == o.changedMs;
    }
};

// How long after its last change a file's stamp is sure to tell a later change.
constexpr qint64 SettledMs = 1000;

} // namespace

// One reading of the file: its text and the identity it had when read.
class IniSnapshot {
public:
    IniSnapshot(FileStamp stamp, bool trusted, QByteArray bytes)
        : m_stamp(stamp), m_trusted(trusted), m_text(std::move(bytes)) {}

    const FileStamp& stamp() const { return m_stamp; }
    // Whether a later change of the file is sure to change its stamp.
    bool trusted() const { return m_trusted; }
    const IniText& text() const { return m_text; }

private:
    FileStamp m_stamp;
    bool m_trusted;
    IniText m_text;
};

IniFile::IniFile(const QString& fileName) : m_fileName(fileName) {}

IniFile::~IniFile() = default;

std::shared_ptr<const IniSnapshot> IniFile::snapshot(bool forWriting) const {
    // File times advance in steps of the kernel's clock tick, so a file
    // rewritten in place with the same size moments after it was read can keep
    // its stamp. A reading is kept only when the file was already older than
    // that by a safe margin; a file changed just now is read again each time.
    const qint64 readStartMs = QDateTime::currentMSecsSinceEpoch();
    const FileStamp stamp = FileStamp::of(m_fileName);
    if (m_cache && m_cache->trusted() && m_cache->stamp() == stamp)
        return m_cache;
    QByteArray bytes;
    bool readable = stamp.kind == FileStamp::Kind::Missing;
    if (stamp.kind == FileStamp::Kind::Regular) {
        QFile file(m_fileName);
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
            readable = file.error() == QFileDevice::NoError;
        }
    }
    if (!readable) {
        // Writing over a file that could not be read would lose its other
        // lines; reading one gives the defaults.
        if (forWriting)
            failWrite();
        return std::make_shared<const IniSnapshot>(FileStamp{}, false, QByteArray());
    }
    const bool trusted = stamp.kind == FileStamp::Kind::Missing || readStartMs - stamp.lastChangeMs() > SettledMs;
    m_cache = std::make_shared<const IniSnapshot>(stamp, trusted, std::move(bytes));
    return m_cache;
}

void IniFile::failWrite() const {
    throw EIniFileError(QStringLiteral("Unable to write to ") + QFileInfo(m_fileName).absoluteFilePath());
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    return snapshot(false)->text().ReadString(section, key, def);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    return snapshot(false)->text().ReadInteger(section, key, def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return snapshot(false)->text().ReadBool(section, key, def);
}

std::optional<int> IniFile::parseInteger(const QString& text) {
    return IniText::parseInteger(text);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const auto before = snapshot(true);
    const std::optional<QByteArray> contents = before->text().withValue(section, key, value);
    if (!contents)
        failWrite();
    if (*contents == before->text().bytes() && before->stamp().kind == FileStamp::Kind::Regular)
        return;  // already so on disk
    if (!storeContents(*contents))
        failWrite();
    m_cache.reset();  // the file is new: the next look-up reads it again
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
