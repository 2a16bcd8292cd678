// The settings file reader on any file: every key of the program read in
// every form, then one integer and one text written and read back. Nothing may
// crash; the forms must agree with each other; a write must change its own
// key only.
//
// Input: one byte choosing the key written, four bytes of integer (high byte
// first), one byte n and n bytes of text (UTF-8), then the file's bytes.

#include "FuzzCheck.h"
#include "app/IniFile.h"
#include "protocol/Errors.h"

#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace {

struct Key {
    const char* section;
    const char* name;
};

// Every key the program keeps, as the window reads and writes them.
constexpr Key Keys[] = {
    {"Comunicacao", "PortaSerial"}, {"Comunicacao", "BaudRate"},  {"Comunicacao", "IP"},
    {"Comunicacao", "PortaRede"},   {"Comunicacao", "TipoCom"},   {"Sistema", "TamBloco"},
    {"Comunicacao", "RTS"},         {"Comunicacao", "Timeout"},   {"Diretorio", "DirIni"},
    {"Comunicacao", "AguardaResp"}, {"Comunicacao", "Delay"},     {"CRC", "GrupoOrig"},
    {"CRC", "IdOrig"},              {"CRC", "GrupoDest"},         {"CRC", "IdDest"},
    {"CRC", "Classe"},              {"Comunicacao", "Protocolo"},
};
constexpr int KeyCount = int(std::size(Keys));

QString g_path;

const QString Missing = QStringLiteral("\x01missing");
constexpr int DefA = 0x5EED;
constexpr int DefB = -0x5EED;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

QString trimmed(const QString& s)
{
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s.at(from)))
        ++from;
    while (to > from && isBlank(s.at(to - 1)))
        --to;
    return s.mid(from, to - from);
}

// What a look-up gives back for a stored text: blanks around it dropped, cut
// to the longest text without splitting a character.
QString asReadBack(const QString& stored)
{
    QString v = trimmed(stored);
    if (v.size() > IniFile::MaxValueLength) {
        qsizetype cut = IniFile::MaxValueLength;
        if (v.at(cut - 1).isHighSurrogate())
            --cut;
        v.truncate(cut);
    }
    return v;
}

// Reads one key in every form and checks that the forms agree; returns the text.
QString readAllForms(const IniFile& ini, const Key& k)
{
    const QString section = QLatin1String(k.section), name = QLatin1String(k.name);
    const QString text = ini.ReadString(section, name, Missing);
    const int a = ini.ReadInteger(section, name, DefA);
    const int b = ini.ReadInteger(section, name, DefB);
    const bool t = ini.ReadBool(section, name, true);
    const bool f = ini.ReadBool(section, name, false);
    FUZZ_REQUIRE(text == Missing || text.size() <= IniFile::MaxValueLength);

    const std::optional<int> number = text == Missing ? std::nullopt : IniFile::parseInteger(text);
    if (number) {
        FUZZ_REQUIRE(a == *number && b == *number);
        FUZZ_REQUIRE(t == (*number != 0) && f == t);
    } else if (text.size() < IniFile::MaxValueLength) {
        // Missing, empty or not a number: the default.
        FUZZ_REQUIRE(a == DefA && b == DefB);
        FUZZ_REQUIRE(t && !f);
    }
    return text;
}

QStringList readEverything(const IniFile& ini)
{
    QStringList values;
    for (const Key& k : Keys)
        values << readAllForms(ini, k);
    return values;
}

QStringList readTexts(const IniFile& ini)
{
    QStringList values;
    for (const Key& k : Keys)
        values << ini.ReadString(QLatin1String(k.section), QLatin1String(k.name), Missing);
    return values;
}

// Writes through `write`, then checks the key reads `expected` and every other
// key reads as before. A write the file refuses must change nothing.
// Returns whether the write was made.
template <class Write>
bool checkWrite(IniFile& ini, int index, Write write, const QString& expected)
{
    const QStringList before = readTexts(ini);
    try {
        write();
    } catch (const EIniFileError& e) {
        FUZZ_REQUIRE(e.text().startsWith(QStringLiteral("Unable to write to ")));
        FUZZ_REQUIRE(readTexts(ini) == before);
        return false;
    }
    const QStringList after = readTexts(ini);
    for (int i = 0; i < KeyCount; ++i) {
        if (i == index)
            FUZZ_REQUIRE(after.at(i) == expected);
        else
            FUZZ_REQUIRE(after.at(i) == before.at(i));
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::makeApplication();
    g_path = FuzzSupport::scratchFile(QStringLiteral("settings.ini"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6 || size < 6 + std::size_t(data[5]))
        return 0;
    const int index = data[0] % KeyCount;
    const int number = int(std::uint32_t(data[1]) << 24 | std::uint32_t(data[2]) << 16
                           | std::uint32_t(data[3]) << 8 | data[4]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 6), data[5]);
    const QByteArray file(reinterpret_cast<const char*>(data + 6 + data[5]),
                          qsizetype(size - 6 - data[5]));
    FuzzSupport::writeFile(g_path, file);
    // A file that has not changed for a while is read once and its reading
    // kept, as at start-up; a file changed just now is read at every look-up.
    {
        QFile f(g_path);
        FUZZ_REQUIRE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }

    IniFile ini(g_path);
    readEverything(ini);

    const Key& k = Keys[index];
    const QString section = QLatin1String(k.section), name = QLatin1String(k.name);
    // The file is a regular file that can be read: its writes must succeed.
    FUZZ_REQUIRE(checkWrite(ini, index, [&] { ini.WriteInteger(section, name, number); },
                            QString::number(number)));

    // A text with a line break would turn into other lines: it must be refused.
    const bool breaksLine = text.contains(u'\n') || text.contains(u'\r');
    FUZZ_REQUIRE(checkWrite(ini, index, [&] { ini.WriteString(section, name, text); },
                            asReadBack(text)) != breaksLine);
    return 0;
}
