// The settings text on any file's bytes, in memory: every key of the program
// read (the chosen one in every form), then one integer and one text written
// into a new text and read back from it. Nothing may crash; the forms must
// agree with each other; a write must change its own key only, and writing
// the same value again must change nothing. No file, disk or event loop per
// input; each text is read once, and what it read is what the next write is
// held to.
//
// Input: one byte choosing the key written, four bytes of integer (high byte
// first), one byte n and n bytes of text (UTF-8), then the file's bytes.

#include "FuzzCheck.h"
#include "app/IniText.h"

#include <array>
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

// Every key's section and name as text, made once for the whole run rather
// than twice for every look-up.
struct KeyText {
    QString section;
    QString name;
};

const std::array<KeyText, KeyCount>& keyTexts()
{
    static const std::array<KeyText, KeyCount> texts = [] {
        std::array<KeyText, KeyCount> t;
        for (int i = 0; i < KeyCount; ++i)
            t[size_t(i)] = {QLatin1String(Keys[i].section), QLatin1String(Keys[i].name)};
        return t;
    }();
    return texts;
}

// Reads one key in every form and checks that the forms agree; returns the text.
QString readAllForms(const IniText& ini, int index)
{
    const KeyText& k = keyTexts()[size_t(index)];
    const QString text = ini.ReadString(k.section, k.name, Missing);
    const int a = ini.ReadInteger(k.section, k.name, DefA);
    const int b = ini.ReadInteger(k.section, k.name, DefB);
    const bool t = ini.ReadBool(k.section, k.name, true);
    const bool f = ini.ReadBool(k.section, k.name, false);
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

// Every key as text, the chosen one read in every form.
using Texts = std::array<QString, KeyCount>;
Texts readEverything(const IniText& ini, int index)
{
    Texts values;
    for (int i = 0; i < KeyCount; ++i) {
        const KeyText& k = keyTexts()[size_t(i)];
        values[size_t(i)] = i == index ? readAllForms(ini, i) : ini.ReadString(k.section, k.name, Missing);
    }
    return values;
}

struct Written {
    IniText ini;
    Texts texts; // every key as it reads there
};

// Writes `value` into a new text, then checks that the key reads `expected`
// there, every other key reads as `before` (what the text read before the
// write), and a second write of the same value changes nothing. Returns the
// new text; none for a write the text refuses.
std::optional<Written> checkWrite(const IniText& ini, const Texts& before, int index, const QString& value,
                                  const QString& expected)
{
    const KeyText& k = keyTexts()[size_t(index)];
    const std::optional<QByteArray> written = ini.withValue(k.section, k.name, value);
    if (!written)
        return std::nullopt;
    Written after{IniText(*written), {}};
    after.texts = readEverything(after.ini, index);
    for (int i = 0; i < KeyCount; ++i) {
        if (i == index)
            FUZZ_REQUIRE(after.texts[size_t(i)] == expected);
        else
            FUZZ_REQUIRE(after.texts[size_t(i)] == before[size_t(i)]);
    }
    const std::optional<QByteArray> again = after.ini.withValue(k.section, k.name, value);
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
    const Texts texts = readEverything(ini, index);

    // Integers are always written.
    const std::optional<Written> withNumber = checkWrite(ini, texts, index, QString::number(number),
                                                         QString::number(number));
    FUZZ_REQUIRE(withNumber.has_value());
    const KeyText& k = keyTexts()[size_t(index)];
    FUZZ_REQUIRE(withNumber->ini.ReadInteger(k.section, k.name, DefA) == number);

    // A text with a line break would turn into other lines: it must be refused.
    const bool breaksLine = text.contains(u'\n') || text.contains(u'\r');
    FUZZ_REQUIRE(checkWrite(withNumber->ini, withNumber->texts, index, text, asReadBack(text)).has_value()
                 != breaksLine);
    return 0;
}
