#include "app/IniText.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Text encoding of the file.
//
// The file is Windows-1252 text, as the program has always written it. A value
// that code page cannot hold (a directory with Japanese characters, say) must
// still read back unchanged, so such a line is written in UTF-8 instead. The
// two are told apart line by line on reading: a line that is valid UTF-8 and
// has bytes above 0x7F is taken as UTF-8; anything else is Windows-1252, which
// decodes every byte. Real Windows-1252 text is almost never valid UTF-8 (an
// accented letter followed by a plain one breaks the sequence), and a line
// whose Windows-1252 form happens to be valid UTF-8 ("Ã©") is written in UTF-8
// so that it, too, reads back exactly as written.
// ---------------------------------------------------------------------------

// Windows-1252 at 0x80-0x9F. The five bytes the code page leaves undefined map
// to the C1 controls of the same value, as Windows maps them, so that every
// byte decodes and every decoded character encodes back to its byte.
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeCp1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(Cp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

std::optional<QByteArray> encodeCp1252(QStringView text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            *out++ = static_cast<char>(u);
            continue;
        }
        const auto it = std::find(Cp1252High.begin(), Cp1252High.end(), u);
        if (it == Cp1252High.end())
            return std::nullopt;
        *out++ = static_cast<char>(0x80 + (it - Cp1252High.begin()));
    }
    return bytes;
}

bool hasHighBytes(QByteArrayView bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t shortest;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1; cp = lead & 0x1F; shortest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2; cp = lead & 0x0F; shortest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3; cp = lead & 0x07; shortest = 0x10000;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < shortest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

bool isUtf8Line(QByteArrayView line) { return hasHighBytes(line) && isValidUtf8(line); }

// QString::fromUtf8 drops a byte order mark standing first in what it is
// given. Within a line, U+FEFF is a character of the text like any other (the
// mark at the very start of the file is passed over before), so a value or
// name opening with it reads back as it was written.
QString decodeUtf8(QByteArrayView bytes) {
    constexpr QByteArrayView Bom("\xEF\xBB\xBF");
    if (!bytes.startsWith(Bom))
        return QString::fromUtf8(bytes);
    QString text = QString::fromUtf8(bytes.sliced(Bom.size()));
    text.prepend(QChar(0xFEFF));
    return text;
}

QByteArray encodeLine(const QString& line) {
    if (const auto cp1252 = encodeCp1252(line); cp1252 && !isUtf8Line(*cp1252))
        return *cp1252;
    return line.toUtf8();
}

// ---------------------------------------------------------------------------
// Blanks around names and values do not count, as on Windows.
// ---------------------------------------------------------------------------

// Space, or one of "\t \n \v \f \r", which stand together from 9 to 13.
constexpr bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}

// The text without the blanks around it, as a view into it.
QStringView trimmedView(QStringView text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}

// The bytes of a line without the blanks in front of them.
QByteArrayView trimmedBytes(QByteArrayView bytes) {
    qsizetype from = 0;
    while (from < bytes.size() && isBlank(QChar(uchar(bytes[from]))))
        ++from;
    return bytes.sliced(from);
}

QString trimBlanks(const QString& text) { return trimmedView(text).toString(); }



} // namespace

// ---------------------------------------------------------------------------
// Where each section and key stands in the settings text. Only the first
// section of each name and the first key of each name in it count; every
// other line is kept as it is and never interpreted. A header or key line is
// decoded once, as a whole, and its names and value are trimmed on the
// decoded text.
// ---------------------------------------------------------------------------

class IniText::Index {
public:
    explicit Index(QByteArray bytes) : m_bytes(std::move(bytes)) { index(); }

    const QByteArray& bytes() const { return m_bytes; }

    std::optional<QString> value(const QString& section, const QString& key) const {
        const KeyEntry* entry = findKey(section, key);
        if (entry == nullptr)
            return std::nullopt;
        return entry->value;
    }

    // The whole file with section/key set to value: an existing key's line is
    // replaced, a new key goes after the last key line of its section, a new
    // section goes at the end.
    QByteArray withValue(const QString& section, const QString& key, const QString& value) const {
        if (const KeyEntry* entry = findKey(section, key)) {
            // The file's own spelling of the key stays.
            const QByteArray line = encodeLine(entry->name + u'=' + value);
            QByteArray out;
            out.reserve(m_bytes.size() - (entry->lineEnd - entry->lineStart) + line.size());
            out.append(view(0, entry->lineStart)).append(line).append(view(entry->lineEnd, m_bytes.size()));
            return out;
        }
        if (const SectionEntry* sec = findSection(section)) {
            QByteArray line = encodeLine(key + u'=' + value) + m_eol;
            if (sec->insertNeedsEol)
                line.prepend(m_eol);
            return m_bytes.left(sec->insertAt) + line + m_bytes.mid(sec->insertAt);
        }
        QByteArray out = m_bytes;
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += m_eol;
        out += encodeLine(u'[' + section + u']') + m_eol;
        out += encodeLine(key + u'=' + value) + m_eol;
        return out;
    }

private:
    struct KeyEntry {
        qsizetype lineStart = 0;   // first byte of the line
        qsizetype lineEnd = 0;     // the line's end, before its line break
        QString name;              // as spelt in the file, blanks around it dropped
        QString value;             // blanks around it dropped
    };
    struct SectionEntry {
        QString name;                 // as spelt in the file, blanks around it dropped
        qsizetype bodyStart = 0;      // the line after the header
        qsizetype bodyEnd = 0;        // the next header line, or the end of the file
        qsizetype insertAt = 0;       // where a new key line goes
        bool insertNeedsEol = false;  // that place is the end of an unterminated last line
        std::vector<KeyEntry> keys;   // the first of each name, in file order
    };
    struct Line {
        qsizetype start;       // first byte
        qsizetype end;         // before the line break
        qsizetype next;        // start of the next line
        bool unterminated;     // the file's last line, without a line break
        QByteArrayView lead;   // from the first byte that is not blank to the end
    };

    QByteArrayView view(qsizetype from, qsizetype to) const {
        return QByteArrayView(m_bytes.constData() + from, to - from);
    }

    // Calls visit(line) for each line from 'from' up to 'to'.
    template <typename Visit>
    void forEachLine(qsizetype from, qsizetype to, Visit visit) const {
        qsizetype pos = from;
        while (pos < to) {
            const qsizetype lineBreak = m_bytes.indexOf('\n', pos);
            Line line{pos, lineBreak < 0 ? to : lineBreak, lineBreak < 0 ? to : lineBreak + 1, lineBreak < 0, {}};
            if (lineBreak >= 0 && line.end > pos && m_bytes[line.end - 1] == '\r')
                --line.end;
            line.lead = trimmedBytes(view(line.start, line.end));
            visit(line);
            pos = line.next;
        }
    }

    // The line as text: decoded once, as a whole, then trimmed by the caller.
    QString decoded(const Line& line) const {
        const QByteArrayView bytes = view(line.start, line.end);
        return isUtf8Line(bytes) ? decodeUtf8(bytes) : decodeCp1252(bytes);
    }

    // The name of a section header line, blanks around it dropped; none for
    // any other line. '[', ';' and '=' are ASCII in both encodings, and so
    // are the blanks before them: a line is told apart on its bytes, and
    // decoded only when it is a header or a key.
    std::optional<QString> headerName(const Line& line) const {
        if (line.lead.isEmpty() || line.lead.front() != '[')
            return std::nullopt;
        const QString text = decoded(line);
        const QStringView trimmed = trimmedView(text);
        const qsizetype close = trimmed.lastIndexOf(u']');
        if (close <= 0)
            return std::nullopt;  // not a header; like any line without a key, ignored
        return trimmedView(trimmed.sliced(1, close - 1)).toString();
    }

    void index() {
        const qsizetype firstBreak = m_bytes.indexOf('\n');
        // A new file gets the Windows line break, as the program always wrote.
        m_eol = (firstBreak < 0 || (firstBreak > 0 && m_bytes[firstBreak - 1] == '\r'))
                    ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");

        QSet<QString> seen;               // folded names of the sections so far
        SectionEntry* current = nullptr;  // the section being read; none in a repeat
        const qsizetype start = m_bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        forEachLine(start, m_bytes.size(), [&](const Line& line) {
            auto name = headerName(line);
            if (!name)
                return;
            if (current != nullptr)
                current->bodyEnd = line.start;
            current = nullptr;
            const QString folded = name->toCaseFolded();
            if (seen.contains(folded))
                return;  // a repeated section is never looked into
            seen.insert(folded);
            current = &m_sections.emplace_back();
            current->name = std::move(*name);
            current->bodyStart = current->insertAt = line.next;
            current->insertNeedsEol = line.unterminated;
        });
        if (current != nullptr)
            current->bodyEnd = m_bytes.size();
        for (SectionEntry& sec : m_sections)
            indexKeys(sec);
    }

    void indexKeys(SectionEntry& sec) {
        QSet<QString> seen;  // folded names of the keys so far
        forEachLine(sec.bodyStart, sec.bodyEnd, [&](const Line& line) {
            if (line.lead.isEmpty() || line.lead.front() == ';' || line.lead.front() == '['
                || !line.lead.contains('='))
                return;
            sec.insertAt = line.next;
            sec.insertNeedsEol = line.unterminated;
            const QString text = decoded(line);
            const qsizetype eq = text.indexOf(u'=');
            const QStringView name = trimmedView(QStringView(text).first(eq));
            if (name.isEmpty())
                return;
            QString folded = name.toString().toCaseFolded();
            if (seen.contains(folded))
                return;
            seen.insert(std::move(folded));
            sec.keys.push_back(KeyEntry{line.start, line.end, name.toString(),
                                        trimmedView(QStringView(text).sliced(eq + 1)).toString()});
        });
    }

    // Names are compared without regard to letter case (each character
    // folded, as QString::toCaseFolded folds it) and to blanks around them.
    static bool sameName(QStringView asked, const QString& stored) {
        return trimmedView(asked).compare(stored, Qt::CaseInsensitive) == 0;
    }

    const SectionEntry* findSection(const QString& section) const {
        for (const SectionEntry& sec : m_sections) {
            if (sameName(section, sec.name))
                return &sec;
        }
        return nullptr;
    }

    const KeyEntry* findKey(const QString& section, const QString& key) const {
        const SectionEntry* sec = findSection(section);
        if (sec == nullptr)
            return nullptr;
        for (const KeyEntry& entry : sec->keys) {
            if (sameName(key, entry.name))
                return &entry;
        }
        return nullptr;
    }

    QByteArray m_bytes;
    QByteArray m_eol;
    std::vector<SectionEntry> m_sections;  // the first of each name, in file order
};

IniText::IniText(QByteArray bytes) : m_index(std::make_shared<const Index>(std::move(bytes))) {}

const QByteArray& IniText::bytes() const { return m_index->bytes(); }

std::optional<QString> IniText::value(const QString& section, const QString& key) const {
    auto value = m_index->value(section, key);
    if (value && value->size() > MaxValueLength) {
        qsizetype cut = MaxValueLength;
        if (value->at(cut - 1).isHighSurrogate())
            --cut;  // never leave half a character
        value->truncate(cut);
    }
    return value;
}

QString IniText::ReadString(const QString& section, const QString& key, const QString& def) const {
    return value(section, key).value_or(def);
}

int IniText::ReadInteger(const QString& section, const QString& key, int def) const {
    const auto text = value(section, key);
    if (!text)
        return def;
    return parseInteger(*text).value_or(def);
}

bool IniText::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::optional<QByteArray> IniText::withValue(const QString& section, const QString& key,
                                             const QString& value) const {
    const QString sec = trimBlanks(section);
    const QString name = trimBlanks(key);
    // A line break would split the line and turn the rest into other keys or
    // sections; a key with '=' or opening like a header or a comment could
    // never be read back. Such a write is refused rather than made wrongly.
    const auto breaksLine = [](const QString& s) {
        return s.contains(u'\n') || s.contains(u'\r');
    };
    if (sec.isEmpty() || name.isEmpty() || breaksLine(sec) || breaksLine(name) || breaksLine(value)
        || name.contains(u'=') || name.startsWith(u'[') || name.startsWith(u';'))
        return std::nullopt;
    return m_index->withValue(sec, name, value);
}

std::optional<int> IniText::parseInteger(const QString& text) {
    QStringView s(text);
    bool negative = false;
    if (!s.isEmpty() && (s[0] == u'-' || s[0] == u'+')) {
        negative = s[0] == u'-';
        s = s.sliced(1);
    }
    int base = 10;
    if (s.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        s = s.sliced(2);
    } else if (s.startsWith(u'$')) {
        base = 16;
        s = s.sliced(1);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Decimal must fit a signed 32-bit integer; hexadecimal is a 32-bit
    // pattern ($FFFFFFFF is -1).
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : 0x80000000ull;
    quint64 magnitude = 0;
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    if (base == 10) {
        if (!negative && magnitude > 0x7FFFFFFFull)
            return std::nullopt;
        return static_cast<int>(negative ? -static_cast<qint64>(magnitude) : static_cast<qint64>(magnitude));
    }
    quint32 bits = static_cast<quint32>(magnitude);
    if (negative)
        bits = 0u - bits;
    return static_cast<int>(bits);
}

