#include "app/IniFile.h"

#include "platform/SafeFile.h"
#include "protocol/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// ---------------------------------------------------------------------------
// Identity of the file on disk: a look-up re-reads the file only when this
// changes. Writes replace the file by renaming, so each gives a new inode.
// ---------------------------------------------------------------------------

struct FileStamp {
    enum class Kind { Missing, Regular, Unusable };
    Kind kind = Kind::Missing;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileStamp of(const QString& fileName) {
        FileStamp stamp;
        struct stat st {};
        if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) {
            stamp.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unusable;
            return stamp;
        }
        // A directory, a device or a pipe is nothing to parse (and a pipe
        // would block the reader).
        stamp.kind = S_ISREG(st.st_mode) ? Kind::Regular : Kind::Unusable;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime = st.st_mtim;
        stamp.ctime = st.st_ctim;
        return stamp;
    }

    bool operator==(const FileStamp& o) const {
        return kind == o.kind && dev == o.dev && ino == o.ino && size == o.size
            && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec
            && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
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
    const qint64 mtimeMs = qint64(stamp.mtime.tv_sec) * 1000 + stamp.mtime.tv_nsec / 1000000;
    const bool trusted = stamp.kind == FileStamp::Kind::Missing || readStartMs - mtimeMs > SettledMs;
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
