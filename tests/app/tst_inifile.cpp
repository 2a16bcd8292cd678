/*
 * Checks a reader and writer of settings files by writing raw bytes to disk, going through
 * IniFile, and comparing both the values it returns and the exact bytes it leaves. Qt Test calls
 * init() ahead of each test function and data row, so each case starts in an empty temporary
 * directory and they share no files. Table-driven tests take their rows from the function of the
 * same name ending in _data. Failures come either from real unusable paths or from a subclass that
 * refuses one chosen store. Small helpers read and write the bytes without IniFile, so an error in
 * its own encoding or parsing cannot hide itself.
 */
#include "app/IniFile.h"
#include "protocol/Errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <sys/stat.h>
#include <memory>

namespace {

// An unreadable or missing file gives the same empty array as an empty file, so tests that must
// tell them apart also ask whether the file exists.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Rewrites the file in place (same inode), as an editor or another program might.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed QVERIFY returns from this helper, not from the calling test: the test is marked as
    // failed but normally runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Sets the modification time back one hour without touching the contents: ReadWrite does not
// truncate, and setFileTime needs an open file. A later rewrite then has a clearly different time
// stamp.
void makeOld(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime));
}

// The seventeen settings, in the order the main window writes them.
struct Setting {
    // Section and key point at string literals, which live as long as the program, so copies of a
    // Setting may share them.
    const char* section;
    const char* key;
    QString value;
};
// Built on the first call and shared afterwards. The order matters to the new-file test: Sistema
// and Diretorio interrupt the run of Comunicacao keys, so later keys must go back to a section
// that is no longer the last one.
const QList<Setting>& savedSettings() {
    static const QList<Setting> settings = {
        {"Comunicacao", "PortaSerial", "COM1"}, {"Comunicacao", "BaudRate", "19200"},
        {"Comunicacao", "IP", "127.0.0.1"},     {"Comunicacao", "PortaRede", "2101"},
        {"Comunicacao", "TipoCom", "Serial"},   {"Sistema", "TamBloco", "512"},
        {"Comunicacao", "RTS", "50"},           {"Comunicacao", "Timeout", "1000"},
        {"Diretorio", "DirIni", "/opt/velumet"}, {"Comunicacao", "Protocolo", "-1"},
        {"Comunicacao", "AguardaResp", "0"},    {"Comunicacao", "Delay", "1000"},
        {"CRC", "GrupoOrig", "0"},              {"CRC", "IdOrig", "1"},
        {"CRC", "GrupoDest", "0"},              {"CRC", "IdDest", "1"},
        {"CRC", "Classe", "0"}};
    return settings;
}

// Stores as the real file does, but refuses the store with the given number (from 1).
class FailingIniFile : public IniFile {
public:
    // A number of zero or below refuses nothing, because the first store already counts as 1.
    FailingIniFile(const QString& fileName, int failingStore)
        : IniFile(fileName), m_failingStore(failingStore) {}
    // Counts attempts, the refused one included, so a test can also see that no further store was
    // tried.
    int stores = 0;

protected:
    // Returning false leaves the disk untouched and makes the write that asked for the store end
    // in an EIniFileError.
    bool storeContents(const QByteArray& contents) override {
        // Counted before the comparison, which makes the numbering start at 1. After the refused
        // store the numbers no longer match, so later ones go through again.
        if (++stores == m_failingStore)
            return false;
        return IniFile::storeContents(contents);
    }

private:
    int m_failingStore;
};

// Turns a failed write into a value that QCOMPARE can check. A write that succeeds gives a null
// string, which differs from the expected message and so fails the comparison; exceptions of other
// kinds pass through.
QString writeError(IniFile& ini, const QString& section, const QString& key, const QString& value) {
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

class TstIniFile : public QObject {
    Q_OBJECT

private slots:
    // The name is fixed by Qt Test, which looks for a slot called init and runs it before each
    // test function and each data row.
    void init();

    void reads_data();
    void reads();
    void unusableFilesGiveDefaults_data();
    void unusableFilesGiveDefaults();
    void largeFileReadsEveryKey();

    void writes_data();
    void writes();
    void savingKeepsCommentsAndForeignKeys();
    void newFileTakesSectionsInFirstWriteOrder();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void refusesWritesThatWouldBreakTheFile_data();
    void refusesWritesThatWouldBreakTheFile();

    void failedStoreKeepsEarlierKeys();
    void writeToUnwritablePathFails_data();
    void writeToUnwritablePathFails();
    void writeKeepsPermissionsNameAndLink();
    void seesChangesMadeByOthers();

private:
    // Only joins the name to the current directory; nothing is created, so a test that has not
    // written the file yet starts with it missing.
    QString path(const QString& name = QStringLiteral("velumet.ini")) const {
        return m_dir->filePath(name);
    }
    // Owns the directory of the current test. QTemporaryDir deletes its contents when destroyed,
    // so replacing the pointer also clears what the last test left.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstIniFile::init() {
    // The new directory is made before the assignment destroys the old one, so the two cannot have
    // the same name.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

void TstIniFile::reads_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("def");
    QTest::addColumn<QVariant>("expected");  // its type picks ReadString, ReadInteger or ReadBool

    // Each helper wraps default and expected value in a QVariant of its own type; reads() switches
    // on that type, so a row needs no extra column to name the method under test.
    const auto text = [](const char* row, const QByteArray& file, const char* section,
                         const char* key, const QString& def, const QString& expected) {
        QTest::newRow(row) << file << QString(section) << QString(key) << QVariant(def) << QVariant(expected);
    };
    // Takes just the text after the equals sign and puts it into a fixed file, while the helper
    // for booleans takes a whole file so that a row can leave the key out.
    const auto integer = [](const char* row, const QByteArray& value, int def, int expected) {
        QTest::newRow(row) << QByteArray("[Sistema]\r\nTamBloco=" + value + "\r\n") << QString("Sistema")
                           << QString("TamBloco") << QVariant(def) << QVariant(expected);
    };
    const auto boolean = [](const char* row, const QByteArray& file, bool def, bool expected) {
        QTest::newRow(row) << file << QString("Comunicacao") << QString("AguardaResp") << QVariant(def)
                           << QVariant(expected);
    };

    // Names and layout.
    text("names ignore letter case", "[comunicacao]\r\nportaserial=COM3\r\n", "Comunicacao", "PortaSerial", "COM1", "COM3");
    text("blanks around names and values", " [ Comunicacao ] \r\n\t PortaSerial \t=  COM3  \r\n", "Comunicacao", "PortaSerial", "COM1", "COM3");
    // The line is split at its first equals sign: the rest, " a = b ", loses its outer blanks and
    // keeps the second sign and the blanks inside.
    text("inner blanks and '=' kept", "[S]\nk= a = b \n", "S", "k", "none", "a = b");
    // U+FEFF is a character like any other within a line, also where the value starts.
    text("value opening with U+FEFF", "[S]\nk=\xEF\xBB\xBFv\n", "S", "k", "none", QString(QChar(0xFEFF)) + u'v');
    // Trimming takes the space and the tab but stops at U+FEFF, which must not count as a blank.
    text("U+FEFF after blanks", "[S]\nk= \t\xEF\xBB\xBFv \n", "S", "k", "none", QString(QChar(0xFEFF)) + u'v');
    text("first of duplicated keys wins", "[S]\nk=first\nK=second\n", "S", "k", "none", "first");
    // Section names ignore case, so [s] repeats [S]. The look-up ends with the first of them, and
    // k=2 in the second is not found.
    text("repeated section is not looked into", "[S]\na=1\n[s]\nk=2\n", "S", "k", "none", "none");
    text("comments and lines without '=' ignored", "[S]\n;k=comment\nk\njunk line\nk=real\n", "S", "k", "none", "real");
    text("key before any section ignored", "k=1\n[S]\n", "S", "k", "none", "none");
    // Without the bracket the line opens no section, so k=1 stands before any section and is
    // ignored.
    text("header without closing bracket", "[S\nk=1\n", "S", "k", "none", "none");
    text("unterminated last line", "[S]\r\nk=last", "S", "k", "none", "last");
    // The same three bytes that are kept inside a value are dropped at the very start of the file;
    // otherwise the first line would not begin with a bracket and the section would be lost.
    text("byte order mark", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "none", "1");
    // A key that is present but empty is an answer of its own; the default is for a missing key or
    // section, as the next two rows show.
    text("empty value is an empty text", "[Diretorio]\r\nDirIni=\r\n", "Diretorio", "DirIni", "/opt", "");
    text("missing key gives the default", "[Diretorio]\r\nOutro=x\r\n", "Diretorio", "DirIni", "/opt", "/opt");
    text("missing section gives the default", "[Outra]\r\nDirIni=x\r\n", "Diretorio", "DirIni", "/opt", "/opt");
    // Longer values are cut, not refused: the first 2047 characters come back.
    text("5000 characters read as 2047", "[S]\r\nk=" + QByteArray(5000, 'x') + "\r\n", "S", "k", "", QString(2047, 'x'));

    // Encodings.
    text("windows-1252 text", "[Diretorio]\r\nDirIni=C:\\Comunica\xe7\xe3o \x80\r\n", "Diretorio", "DirIni", "",
         QString::fromUtf8("C:\\Comunicação €"));
    text("utf-8 text", "[Diretorio]\nDirIni=/srv/\xe6\x97\xa5\xe6\x9c\xac\n", "Diretorio", "DirIni", "",
         QString::fromUtf8("/srv/日本"));
    // The byte C3 announces a two-byte UTF-8 character, but the bracket after it (28) cannot
    // continue one. The text is therefore not valid UTF-8 and is read as windows-1252, where C3 is
    // an accented capital A.
    text("broken utf-8 read as windows-1252", "[S]\nk=\xc3(\n", "S", "k", "", QString::fromUtf8("Ã("));

    // Integers.
    integer("decimal", "1024", 512, 1024);
    integer("negative", "-5", 512, -5);
    integer("plus sign", "+7", 512, 7);
    integer("hex 0x", "0x400", 512, 1024);
    integer("hex 0X", "0X400", 512, 1024);
    integer("hex $", "$400", 512, 1024);
    integer("hex lower case", "$ff", 512, 255);
    // The sign comes before the prefix: -0x10 is minus 16.
    integer("negative hex", "-0x10", 512, -16);
    // Hexadecimal may use all 32 bits, and the top bit becomes the sign, so $FFFFFFFF is -1.
    // Decimal stops at 2147483647: one more, 2147483648, gives the default.
    integer("hex is a 32-bit pattern", "$FFFFFFFF", 512, -1);
    integer("largest", "2147483647", 512, INT_MAX);
    integer("smallest", "-2147483648", 512, INT_MIN);
    integer("above 32 bits", "2147483648", 512, 512);
    integer("below 32 bits", "-2147483649", 512, 512);
    // Nine digits need 33 bits; the value is not cut down to its low 32 bits, which would give 0,
    // but replaced by the default.
    integer("hex above 32 bits", "0x100000000", 512, 512);
    integer("many digits", "99999999999999999999", 512, 512);
    integer("empty", "", 512, 512);
    // The whole value must be a number. A parser that stops at the first letter would return 12
    // here.
    integer("trailing letters", "12abc", 512, 512);
    integer("exponent", "1e3", 512, 512);
    integer("inner blank", "1 2", 512, 512);
    integer("prefix only", "0x", 512, 512);
    integer("dollar only", "$", 512, 512);
    integer("sign only", "-", 512, 512);
    integer("bad hex digit", "0x1G", 512, 512);
    QTest::newRow("integer key case ignored") << QByteArray("[crc]\r\nidorig=7\r\n") << QString("CRC")
                                              << QString("IdOrig") << QVariant(1) << QVariant(7);
    QTest::newRow("missing integer") << QByteArray("[CRC]\r\n") << QString("CRC") << QString("IdOrig")
                                     << QVariant(1) << QVariant(1);

    // Booleans, read as integers.
    boolean("2 is true", "[Comunicacao]\r\nAguardaResp=2\r\n", false, true);
    boolean("-1 is true", "[Comunicacao]\r\nAguardaResp=-1\r\n", false, true);
    boolean("0 is false", "[Comunicacao]\r\nAguardaResp=0\r\n", true, false);
    boolean("yes gives the default false", "[Comunicacao]\r\nAguardaResp=yes\r\n", false, false);
    // Asked once with each default, because a single row could not tell "yes read as false" from
    // "yes not understood".
    boolean("yes gives the default true", "[Comunicacao]\r\nAguardaResp=yes\r\n", true, true);
    boolean("empty gives the default", "[Comunicacao]\r\nAguardaResp=\r\n", true, true);
    boolean("missing gives the default", "[Comunicacao]\r\n", true, true);
}

void TstIniFile::reads() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QVariant, def);
    QFETCH(QVariant, expected);

    writeBytes(path(), file);
    // A const object is enough for reading, and it is created after the file has been written.
    const IniFile ini(path());
    switch (expected.typeId()) {
    case QMetaType::QString:
        QCOMPARE(ini.ReadString(section, key, def.toString()), expected.toString());
        break;
    case QMetaType::Int:
        QCOMPARE(ini.ReadInteger(section, key, def.toInt()), expected.toInt());
        break;
    case QMetaType::Bool:
        QCOMPARE(ini.ReadBool(section, key, def.toBool()), expected.toBool());
        break;
    // Reached only if a new row brings an expected value of another type; without it such a row
    // would pass with no value checked.
    default:
        QFAIL("unexpected column type");
    }
    QCOMPARE(readBytes(path()), file);  // reading never changes the file
}

void TstIniFile::unusableFilesGiveDefaults_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("path is a directory") << "directory";
    QTest::newRow("10 MB of random bytes") << "junk";
}

void TstIniFile::unusableFilesGiveDefaults() {
    QFETCH(QString, kind);
    // Stays empty for the other two kinds and is used again at the end to show that the file has
    // not changed.
    QByteArray junk;
    if (kind == "directory") {
        QVERIFY(QDir().mkdir(path()));
    } else if (kind == "junk") {
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(1234);
        junk.resize(10 * 1024 * 1024);
        // The count is in 32-bit words, not bytes: 10485760 / 4 = 2621440. The size must stay a
        // multiple of four, or the last bytes would not be filled.
        random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
        writeBytes(path(), junk);
    }

    const IniFile ini(path());
    // The defaults "default" and -77 are not among the saved values, so getting them back shows
    // that nothing was taken from the file.
    for (const Setting& s : savedSettings()) {
        QCOMPARE(ini.ReadString(s.section, s.key, "default"), QString("default"));
        QCOMPARE(ini.ReadInteger(s.section, s.key, -77), -77);
        QCOMPARE(ini.ReadBool(s.section, s.key, true), true);
    }

    if (kind == "missing")
        QVERIFY(!QFile::exists(path()));  // reading does not create the file
    else if (kind == "directory")
        QVERIFY(QFileInfo(path()).isDir());
    else
        QCOMPARE(readBytes(path()), junk);
}

// A large file full of other lines and junk still yields every setting.
void TstIniFile::largeFileReadsEveryKey() {
    QByteArray file = "[Lixo]\r\n";
    QRandomGenerator random(99);
    // Left uninitialized because the next statement overwrites the whole array, 1048576 words of
    // four bytes.
    QByteArray junk(4 * 1024 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
    // The line break in front of [Outra] ends whatever line the junk stopped in; without it the
    // header would be part of that line.
    file += junk + "\r\n[Outra]\r\n";
    // Each line adds about 70 bytes (Chave0 with its value and line break is 69) until the file
    // has reached 10 MB, which puts the wanted sections behind all of it.
    for (int i = 0; file.size() < 10 * 1024 * 1024; ++i)
        file += "Chave" + QByteArray::number(i) + "=" + QByteArray(60, 'v') + "\r\n";
    // Grouped by section instead of following the list's order: the list returns to Comunicacao
    // after Sistema, and a second header of that name would not be looked into.
    for (const char* section : {"Comunicacao", "Sistema", "Diretorio", "CRC"}) {
        file += "[" + QByteArray(section) + "]\r\n";
        for (const Setting& s : savedSettings()) {
            // Compares the characters; equal literals need not have equal addresses.
            if (qstrcmp(s.section, section) == 0)
                file += QByteArray(s.key) + "=" + s.value.toUtf8() + "\r\n";
        }
    }
    writeBytes(path(), file);
    makeOld(path());

    const IniFile ini(path());
    for (const Setting& s : savedSettings())
        QCOMPARE(ini.ReadString(s.section, s.key, "default"), s.value);
    QCOMPARE(ini.ReadInteger("Comunicacao", "BaudRate", 0), 19200);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void TstIniFile::writes_data() {
    // Tells a missing file from an empty one, as both have no bytes in the "before" column.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file uses Windows line breaks") << false << QByteArray()
        << "Comunicacao" << "PortaSerial" << "COM1" << QByteArray("[Comunicacao]\r\nPortaSerial=COM1\r\n");
    // An empty file has no line break to follow, so it gets the same CR LF as a new one.
    QTest::newRow("empty file") << true << QByteArray()
        << "A" << "k" << "v" << QByteArray("[A]\r\nk=v\r\n");
    QTest::newRow("value replaced in place, file's spelling kept") << true
        << QByteArray("[Comunicacao]\r\nBaudRate=19200\r\nRTS=50\r\n") << "comunicacao" << "baudrate" << "9600"
        << QByteArray("[Comunicacao]\r\nBaudRate=9600\r\nRTS=50\r\n");
    // The new line is built from the key and the value alone, so the old indentation and the
    // blanks around the sign are gone.
    QTest::newRow("indented line replaced whole") << true << QByteArray("[A]\n  k = old  \n")
        << "A" << "k" << "new" << QByteArray("[A]\nk=new\n");
    // The new key goes right after x=1, the last key, not at the end of the section: the note and
    // the blank line stay below it, in front of [B].
    QTest::newRow("new key after the section's last key") << true
        << QByteArray("[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n") << "a" << "z" << "3"
        << QByteArray("[A]\r\nx=1\r\nz=3\r\n; note\r\n\r\n[B]\r\ny=2\r\n");
    QTest::newRow("new key in a section without keys") << true << QByteArray("[A]\r\n; note\r\n[B]\r\n")
        << "A" << "z" << "3" << QByteArray("[A]\r\nz=3\r\n; note\r\n[B]\r\n");
    QTest::newRow("new section at the end") << true << QByteArray("; top\r\n[A]\r\nx=1\r\n")
        << "B" << "y" << "2" << QByteArray("; top\r\n[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    QTest::newRow("unix line breaks kept") << true << QByteArray("[A]\nx=1\n")
        << "A" << "y" << "2" << QByteArray("[A]\nx=1\ny=2\n");
    QTest::newRow("unix line breaks in a new section") << true << QByteArray("[A]\nx=1\n")
        << "B" << "y" << "2" << QByteArray("[A]\nx=1\n[B]\ny=2\n");
    // The missing line break must be added before the new key, or the file would end in x=1y=2.
    QTest::newRow("unterminated last line, new key") << true << QByteArray("[A]\nx=1")
        << "A" << "y" << "2" << QByteArray("[A]\nx=1\ny=2\n");
    QTest::newRow("unterminated last line, new section") << true << QByteArray("[A]\r\nx=1")
        << "B" << "y" << "2" << QByteArray("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    QTest::newRow("first of duplicated keys written") << true << QByteArray("[A]\nx=1\nx=2\n")
        << "A" << "X" << "9" << QByteArray("[A]\nx=9\nx=2\n");
    // The key exists only in the second [A], yet it is added to the first, because reading looks
    // there alone. Changing the second would store a value that cannot be read back.
    QTest::newRow("repeated section: the first one is written") << true
        << QByteArray("[A]\nx=1\n[B]\n[A]\ny=2\n") << "A" << "y" << "3"
        << QByteArray("[A]\nx=1\ny=3\n[B]\n[A]\ny=2\n");
    QTest::newRow("blanks around names dropped") << true << QByteArray("[A]\r\n")
        << " A " << "\tk " << "v" << QByteArray("[A]\r\nk=v\r\n");
    // The byte FF occurs in no valid UTF-8 text, so this row fails if untouched lines are decoded
    // and encoded again instead of being copied as bytes.
    QTest::newRow("junk lines kept") << true << QByteArray("[A]\n\x01\x02\xff junk\nx=1\n")
        << "A" << "x" << "2" << QByteArray("[A]\n\x01\x02\xff junk\nx=2\n");
}

void TstIniFile::writes() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    if (exists)
        writeBytes(path(), before);
    IniFile ini(path());
    ini.WriteString(section, key, value);
    QCOMPARE(readBytes(path()), after);
    // Reading drops outer blanks, so the expected value is trimmed too; the present rows have
    // none.
    QCOMPARE(ini.ReadString(section, key, "default"), value.trimmed());
}

void TstIniFile::savingKeepsCommentsAndForeignKeys() {
    writeBytes(path(), "; Velumet\r\n"
                       "[Comunicacao]\r\n"
                       "PortaSerial=COM1\r\n"
                       "Extra=keep me\r\n"
                       "; end of the link settings\r\n"
                       "\r\n"
                       "[Outra]\r\n"
                       "Foo=bar\r\n");
    IniFile ini(path());
    ini.WriteString("Comunicacao", "PortaSerial", "COM7");
    // BaudRate is new, so it follows Extra, the last key of its section. AguardaResp later follows
    // BaudRate in turn, and both stay above the closing comment.
    ini.WriteInteger("Comunicacao", "BaudRate", 9600);
    ini.WriteString("Diretorio", "DirIni", "/home/op");
    ini.WriteBool("Comunicacao", "AguardaResp", true);
    QCOMPARE(readBytes(path()), QByteArray("; Velumet\r\n"
                                           "[Comunicacao]\r\n"
                                           "PortaSerial=COM7\r\n"
                                           "Extra=keep me\r\n"
                                           "BaudRate=9600\r\n"
                                           "AguardaResp=1\r\n"
                                           "; end of the link settings\r\n"
                                           "\r\n"
                                           "[Outra]\r\n"
                                           "Foo=bar\r\n"
                                           "[Diretorio]\r\n"
                                           "DirIni=/home/op\r\n"));
}

void TstIniFile::newFileTakesSectionsInFirstWriteOrder() {
    IniFile ini(path());
    for (const Setting& s : savedSettings()) {
        bool isNumber = false;
        const int number = s.value.toInt(&isNumber);
        if (isNumber)
            ini.WriteInteger(s.section, s.key, number);
        else
            ini.WriteString(s.section, s.key, s.value);
    }
    // Sections stand in the order of their first key, and later keys join their section: RTS was
    // written after TamBloco but stands under Comunicacao, above [Sistema].
    QCOMPARE(readBytes(path()), QByteArray("[Comunicacao]\r\n"
                                           "PortaSerial=COM1\r\n"
                                           "BaudRate=19200\r\n"
                                           "IP=127.0.0.1\r\n"
                                           "PortaRede=2101\r\n"
                                           "TipoCom=Serial\r\n"
                                           "RTS=50\r\n"
                                           "Timeout=1000\r\n"
                                           "Protocolo=-1\r\n"
                                           "AguardaResp=0\r\n"
                                           "Delay=1000\r\n"
                                           "[Sistema]\r\n"
                                           "TamBloco=512\r\n"
                                           "[Diretorio]\r\n"
                                           "DirIni=/opt/velumet\r\n"
                                           "[CRC]\r\n"
                                           "GrupoOrig=0\r\n"
                                           "IdOrig=1\r\n"
                                           "GrupoDest=0\r\n"
                                           "IdDest=1\r\n"
                                           "Classe=0\r\n"));
    // A second object has nothing but the file to go by. The defaults passed below differ from the
    // stored values, so a default cannot pass for a read.
    const IniFile reader(path());
    QCOMPARE(reader.ReadInteger("Comunicacao", "Protocolo", 0), -1);
    QCOMPARE(reader.ReadBool("Comunicacao", "AguardaResp", true), false);
}

void TstIniFile::valuesRoundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("stored");  // the bytes of the value in the file

    QTest::newRow("windows-1252 accents") << QString::fromUtf8("C:\\Comunicação")
                                          << QByteArray("C:\\Comunica\xe7\xe3o");
    QTest::newRow("windows-1252 punctuation") << QString::fromUtf8("€ “x” – ß")
                                              << QByteArray("\x80 \x93x\x94 \x96 \xdf");
    // Windows-1252 assigns no character to 81, yet U+0081 is stored as that byte and comes back,
    // as the byte alone is not valid UTF-8.
    QTest::newRow("code page's undefined byte") << QString(QChar(0x81)) << QByteArray("\x81");
    // The accented letter would fit windows-1252 but the Japanese ones do not, so the value as a
    // whole is stored as UTF-8.
    QTest::newRow("japanese path") << QString::fromUtf8("/home/técnico/ファームウェア")
                                   << QString::fromUtf8("/home/técnico/ファームウェア").toUtf8();
    // In windows-1252 these two characters are the bytes C3 A9, which are also valid UTF-8 for a
    // single accented e and would be read as that. The value is therefore stored as UTF-8, four
    // bytes long.
    QTest::newRow("windows-1252 that reads as utf-8") << QString::fromUtf8("Ã©")
                                                      << QByteArray("\xc3\x83\xc2\xa9");
    // The byte 80 means the euro sign in windows-1252, so U+0080 has no place there and needs the
    // UTF-8 form.
    QTest::newRow("control character outside the code page") << QString(QChar(0x80))
                                                             << QByteArray("\xc2\x80");
    QTest::newRow("outside the basic plane") << QString::fromUtf8("dir 😀") << QByteArray("dir \xf0\x9f\x98\x80");
    // The longest value that reading returns uncut.
    QTest::newRow("2047 characters") << QString(2047, 'y') << QByteArray(2047, 'y');
    QTest::newRow("empty") << QString("") << QByteArray("");
    QTest::newRow("opening with U+FEFF") << QString(QChar(0xFEFF)) + u'v' << QByteArray("\xEF\xBB\xBFv");
}

void TstIniFile::valuesRoundTrip() {
    QFETCH(QString, value);
    QFETCH(QByteArray, stored);

    IniFile ini(path());
    // Gives the real value something to replace, so the byte check also proves that the old line
    // is gone and the key stands there once.
    ini.WriteString("Diretorio", "DirIni", "first");
    ini.WriteString("Diretorio", "DirIni", value);
    QCOMPARE(readBytes(path()), "[Diretorio]\r\nDirIni=" + stored + "\r\n");
    QCOMPARE(ini.ReadString("Diretorio", "DirIni", "default"), value);
    // Repeats the look-up with a new object, which cannot know the value from the write.
    QCOMPARE(IniFile(path()).ReadString("Diretorio", "DirIni", "default"), value);
}

void TstIniFile::refusesWritesThatWouldBreakTheFile_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Written as it is, this value would end its line and add a [CRC] section with IdDest=9.
    QTest::newRow("line break in the value") << "S" << "k" << "a\r\n[CRC]\r\nIdDest=9";
    QTest::newRow("line break in the key") << "S" << "k\nx" << "v";
    QTest::newRow("line break in the section") << "S\nT" << "k" << "v";
    // The line a=b=v would read back as key a with the value b=v, since the first equals sign
    // splits it.
    QTest::newRow("'=' in the key") << "S" << "a=b" << "v";
    QTest::newRow("key like a header") << "S" << "[k" << "v";
    // The line would count as a comment, so the key could not be found again.
    QTest::newRow("key like a comment") << "S" << ";k" << "v";
    // Names lose their outer blanks before use, and of a single blank nothing is left.
    QTest::newRow("empty key") << "S" << " " << "v";
    QTest::newRow("empty section") << "" << "k" << "v";
}

// A value with a line break would add lines that read back as other keys; the
// write is refused as a failed write, and the file stays as it was.
void TstIniFile::refusesWritesThatWouldBreakTheFile() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QByteArray before = "[S]\r\nk=1\r\n";
    writeBytes(path(), before);
    IniFile ini(path());
    QCOMPARE(writeError(ini, section, key, value), "Unable to write to " + path());
    QCOMPARE(readBytes(path()), before);
}

// ---------------------------------------------------------------------------
// Failures and safe writing
// ---------------------------------------------------------------------------

void TstIniFile::failedStoreKeepsEarlierKeys() {
    writeBytes(path(), "[S]\r\nc=old\r\n");
    // Each WriteString stores once, so a and b reach the disk, c is the third store and is
    // refused, and the exception skips d.
    FailingIniFile ini(path(), 3);
    QString error;
    try {
        ini.WriteString("S", "a", "1");
        ini.WriteString("S", "b", "2");
        ini.WriteString("S", "c", "new");
        ini.WriteString("S", "d", "4");
    } catch (const EIniFileError& e) {
        error = e.text();
    }
    QCOMPARE(error, "Unable to write to " + path());
    QCOMPARE(ini.stores, 3);
    // The new keys follow c, the key already in the section, and c keeps its old value because the
    // refused store wrote nothing.
    QCOMPARE(readBytes(path()), QByteArray("[S]\r\nc=old\r\na=1\r\nb=2\r\n"));
    // Asks the object that failed: it must not go on reporting the value it could not store.
    QCOMPARE(ini.ReadString("S", "c", "default"), QString("old"));
    QCOMPARE(ini.ReadString("S", "d", "default"), QString("default"));

    // The next write goes through again.
    ini.WriteString("S", "c", "new");
    QCOMPARE(IniFile(path()).ReadString("S", "c", "default"), QString("new"));
}

void TstIniFile::writeToUnwritablePathFails_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("path is a directory") << "directory";
    QTest::newRow("directory missing") << "missing";
    QTest::newRow("parent is a file") << "parent file";
}

void TstIniFile::writeToUnwritablePathFails() {
    QFETCH(QString, kind);
    QString target = path();
    if (kind == "directory") {
        QVERIFY(QDir().mkdir(target));
    } else if (kind == "missing") {
        // The missing directory must not be created by the write; the check at the end covers
        // this, since the target may not exist.
        target = m_dir->filePath("no-such-dir/velumet.ini");
    } else {
        writeBytes(m_dir->filePath("plain"), "x");
        // The parent in this path is a regular file, so no file can be created below it.
        target = m_dir->filePath("plain/velumet.ini");
    }
    // Created outside writeError: an unusable path shows at the first write, not in the
    // constructor.
    IniFile ini(target);
    QCOMPARE(writeError(ini, "Comunicacao", "PortaSerial", "COM1"), "Unable to write to " + target);
    if (kind == "directory")
        QVERIFY(QFileInfo(target).isDir());
    else
        QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(ini.ReadString("Comunicacao", "PortaSerial", "default"), QString("default"));
}

// The file is replaced by a complete new one: it keeps its name and permission
// bits, a symbolic link stays a link to the updated file, and nothing is left
// beside it.
void TstIniFile::writeKeepsPermissionsNameAndLink() {
#ifdef Q_OS_WIN
    // Skipping also returns from the function, so nothing below runs on Windows.
    QSKIP("a link made on Windows is a shortcut, which no file write follows");
#endif
    const QString real = path("real.ini");
    const QString link = path();
    writeBytes(real, "[S]\nk=1\n");
    // These bits differ from the 0644 that a new file gets under the common umask 022, so a
    // replacement that forgot to copy them would be noticed.
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QFile::link(real, link));

    IniFile ini(link);
    // Two writes in a row: the second fails to reach real.ini if the first has put a plain file in
    // place of the link.
    ini.WriteString("S", "k", "2");
    ini.WriteString("S", "j", "3");

    QCOMPARE(readBytes(real), QByteArray("[S]\nk=2\nj=3\n"));
    QVERIFY(QFileInfo(link).isSymLink());
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(real).constData(), &st) == 0);
    // st_mode also holds the file type; the mask keeps the permission bits with set-user,
    // set-group and sticky.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // Hidden and system entries are listed too, so a temporary file left behind would show up. The
    // list is sorted by name, which fixes the expected order.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"real.ini", "velumet.ini"}));
}

// Each look-up reads the file as it is now, even when another program has
// rewritten it in place with the same size.
void TstIniFile::seesChangesMadeByOthers() {
    writeBytes(path(), "[S]\nk=1\n");
    // With the file an hour old, the first rewrite changes the time stamp clearly although the
    // size stays the same.
    makeOld(path());
    IniFile ini(path());
    QCOMPARE(ini.ReadInteger("S", "k", 0), 1);
    writeBytes(path(), "[S]\nk=2\n");
    QCOMPARE(ini.ReadInteger("S", "k", 0), 2);
    // This rewrite follows so closely that the time stamp may not differ either, so a reader that
    // compares size and time could miss it.
    writeBytes(path(), "[S]\nk=3\n");  // same size, moments later
    QCOMPARE(ini.ReadInteger("S", "k", 0), 3);

    writeBytes(path(), "[S]\nk=3\nx=9\n");
    // The write must start from the file as it is now: based on what was read earlier, it would
    // drop the line x=9 that was added in between.
    ini.WriteInteger("S", "k", 4);
    QCOMPARE(readBytes(path()), QByteArray("[S]\nk=4\nx=9\n"));

    QVERIFY(QFile::remove(path()));
    // With the file gone the default comes back, not the 4 that this object wrote itself.
    QCOMPARE(ini.ReadInteger("S", "k", 0), 0);
}

// Makes a main() with a QCoreApplication, so no display is needed. The include after it is
// required because a class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TstIniFile)
#include "tst_inifile.moc"
