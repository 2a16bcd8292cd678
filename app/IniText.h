#pragma once
// The settings file's text in memory, in the Windows INI format: looked up
// key by key and changed into a new text, with no file involved.
// - sections and keys are matched without regard to letter case, blanks
//   around names and values do not count, the first of duplicated keys wins;
// - a change keeps every other line, comment and the order; a new key goes at
//   the end of its section, a new section at the end of the text;
// - integers are written in decimal; "0x", "0X" and "$" read as hexadecimal;
// - booleans are written "1"/"0" and read as integers (non-zero is true);
// - text is read and written unchanged, up to 2047 characters.
// IniFile reads one of these from the file on disk for each look-up.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class IniText {
public:
    explicit IniText(QByteArray bytes = {});

    const QByteArray& bytes() const;

    // The text stored for the key, blanks around it dropped and cut to
    // MaxValueLength; no value when the section or the key is absent.
    std::optional<QString> value(const QString& section, const QString& key) const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // The whole text with the key set to the value (the forms IniFile writes).
    // No value for a write that would break the file: a line break in any of
    // the three, an empty section or key, or a key holding "=" or opening
    // like a header or a comment, which could never be read back.
    std::optional<QByteArray> withValue(const QString& section, const QString& key, const QString& value) const;

    // The longest text a look-up returns; longer stored values are cut.
    static constexpr int MaxValueLength = 2047;

    // Integer forms of the settings file: decimal with optional sign, or
    // hexadecimal after "0x", "0X" or "$" (up to 32 bits, as a bit pattern).
    // No value when the text is not such a number or does not fit 32 bits.
    static std::optional<int> parseInteger(const QString& text);

private:
    class Index;
    std::shared_ptr<const Index> m_index; // shared by copies; the text never changes
};
