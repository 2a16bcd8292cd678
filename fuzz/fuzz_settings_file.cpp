// The settings text on any file's bytes, in memory: every key of the program
// read in every form, then one integer and one text written into a new text
// and read back from it. Nothing may crash; the forms must agree with each
// other; a write must change its own key only, and writing the same value
// again must change nothing. No file, disk or event loop per input.
//
// Input: one byte choosing the key written, four bytes of integer (high byte
// first), one byte n and n bytes of text (UTF-8), then the file's bytes.

#include "FuzzCheck.h"
#include "app/IniText.h"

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
    if (v.size() > IniText::MaxValueLength) {
        qsizetype cut = IniText::MaxValueLength;
        if (v.at(cut - 1).isHighSurrogate())
            --cut;
        v.truncate(cut);
    }
    return v;
}

// Reads one key in every form and checks that the forms agree; returns the text.
QString readAllForms(const IniText& ini, const Key& k)
{
    const QString section = QLatin1String(k.section), name = QLatin1String(k.name);
    const QString text = ini.ReadString(section, name, Missing);
    const int a = ini.ReadInteger(section, name, DefA);
    const int b = ini.ReadInteger(section, name, DefB);
    const bool t = ini.ReadBool(section, name, true);
    const bool f = ini.ReadBool(section, name, false);
    FUZZ_REQUIRE(text == Missing || text.size() <= IniText::MaxValueLength);

    const std::optional<int> number = text == Missing ? std::nullopt : IniText::parseInteger(text);
    if (number) {
        FUZZ_REQUIRE(a == *number && b == *number);
        FUZZ_REQUIRE(t == (*number != 0) && f == t);
    } else if (text.size() < IniText::MaxValueLength) {
        // Missing, empty or not a number: the default.
        FUZZ_REQUIRE(a == DefA && b == DefB);
        FUZZ_REQUIRE(t && !f);
    }
    return text;
}

QStringList readEverything(const IniText& ini)
{
    QStringList values;
    for (const Key& k : Keys)
        values << readAllForms(ini, k);
    return values;
}

QStringList readTexts(const IniText& ini)
{
    QStringList values;
    for (const Key& k : Keys)
        values << ini.ReadString(QLatin1String(k.section), QLatin1String(k.name), Missing);
    return values;
}

// Writes `value` into a new text, then checks that the key reads `expected`
// there, every other key reads as before, and a second write of the same value
// changes nothing. Returns the new text; none for a write the text refuses.
std::optional<IniText> checkWrite(const IniText& ini, int index, const QString& value, const QString& expected)
{
    const Key& k = Keys[index];
    const QString section = QLatin1String(k.section), name = QLatin1String(k.name);
    const std::optional<QByteArray> written = ini.withValue(section, name, value);
    if (!written)
        return std::nullopt;
    const IniText after(*written);
    const QStringList before = readTexts(ini);
    const QStringList now = readTexts(after);
    for (int i = 0; i < KeyCount; ++i) {
        if (i == index)
            FUZZ_REQUIRE(now.at(i) == expected);
        else
            FUZZ_REQUIRE(now.at(i) == before.at(i));
    }
    readEverything(after);
    const std::optional<QByteArray> again = after.withValue(section, name, value);
    FUZZ_REQUIRE(again && *again == *written);
    return after;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6 || size < 6 + std::size_t(data[5]))
        return 0;
    const int index = data[0] % KeyCount;
    const int number = int(std::uint32_t(data[1]) << 24 | std::uint32_t(data[2]) << 16
                           | std::uint32_t(data[3]) << 8 | data[4]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 6), data[5]);
    const IniText ini(QByteArray(reinterpret_cast<const char*>(data + 6 + data[5]),
                                 qsizetype(size - 6 - data[5])));
    readEverything(ini);

    // Integers are always written.
    const std::optional<IniText> withNumber = checkWrite(ini, index, QString::number(number), QString::number(number));
    FUZZ_REQUIRE(withNumber.has_value());
    FUZZ_REQUIRE(withNumber->ReadInteger(QLatin1String(Keys[index].section), QLatin1String(Keys[index].name), DefA)
                 == number);

    // A text with a line break would turn into other lines: it must be refused.
    const bool breaksLine = text.contains(u'\n') || text.contains(u'\r');
    FUZZ_REQUIRE(checkWrite(*withNumber, index, text, asReadBack(text)).has_value() != breaksLine);
    return 0;
}
