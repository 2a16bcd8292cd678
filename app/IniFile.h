#pragma once
// Settings file in the Windows INI format, accessed key by key:
// - sections and keys are matched without regard to letter case, blanks
//   around names and values do not count, the first of duplicated keys wins;
// - every write updates the file at once and in place, keeping every other
//   line, comment and the order; a new key goes at the end of its section,
//   a new section at the end of the file;
// - the file is replaced through a temporary file beside it, so a failed
//   write leaves it whole; where the folder allows no new file but the file
//   itself is writable, it is rewritten where it stands (owner and
//   permissions kept);
// - integers are written in decimal; "0x", "0X" and "$" read as hexadecimal;
// - booleans are written "1"/"0" and read as integers (non-zero is true);
// - text is read and written unchanged, up to 2047 characters.
// A failing write throws EIniFileError("Unable to write to <full name>").
// The text itself is parsed and changed by IniText, in memory.
// Each look-up and each write reads the file as it is on disk now.

#include "app/IniText.h"

#include <QByteArray>
#include <QString>
#include <optional>

class IniFile {
public:
    explicit IniFile(const QString& fileName);
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& fileName() const { return m_fileName; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // The longest text a look-up returns; longer stored values are cut.
    static constexpr int MaxValueLength = IniText::MaxValueLength;

    // Integer forms of the settings file: decimal with optional sign, or
    // hexadecimal after "0x", "0X" or "$" (up to 32 bits, as a bit pattern).
    // No value when the text is not such a number or does not fit 32 bits.
    static std::optional<int> parseInteger(const QString& text);

protected:
    // Puts the complete new contents in place of the file; false when that
    // could not be done, in which case the old file must be left as it was.
    // Tests override it to make a chosen write fail.
    virtual bool storeContents(const QByteArray& contents);

private:
    // The file's text; empty when there is no file, no value when it is there
    // but cannot be read (a directory, no permission).
    std::optional<IniText> read() const;
    [[noreturn]] void failWrite() const;

    QString m_fileName;
};
