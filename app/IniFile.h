#pragma once
// Settings file in the Windows INI format, accessed key by key:
// - sections and keys are matched without regard to letter case;
// - every write updates the file at once and in place, keeping every other
//   line, comment and the order; a new key goes at the end of its section,
//   a new section at the end of the file;
// - integers are written in decimal; "0x", "0X" and "$" read as hexadecimal;
// - booleans are written "1"/"0" and read as integers (non-zero is true);
// - text is read and written unchanged, up to 2047 characters.
// A failing write throws EIniFileError("Unable to write to <full name>").

#include <QString>

class IniFile {
public:
    explicit IniFile(const QString& fileName);

    const QString& fileName() const { return m_fileName; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    QString m_fileName;
};
