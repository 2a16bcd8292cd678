#pragma once
// Failures that the program reports to the operator with their text.
// Each kind mirrors an error the operator may see in an error box.

#include <QString>
#include <stdexcept>

class VelumetError : public std::runtime_error {
public:
    explicit VelumetError(const QString& text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// A text that should hold a number does not ("No Hex-Number"). A digit of a
// file's line also says where it is: the line (from 1) and the character
// (from 1); 0 when not known.
class EConvertError : public VelumetError {
public:
    explicit EConvertError(const QString& text, int line = 0, int column = 0)
        : VelumetError(text), m_line(line), m_column(column) {}
    int line() const { return m_line; }
    int column() const { return m_column; }

private:
    int m_line;
    int m_column;
};
// A line of a list asked for past its end ("List index out of bounds (2)").
class EListError : public VelumetError { using VelumetError::VelumetError; };
// A file could not be opened or read (the file system's message).
class EFileError : public VelumetError { using VelumetError::VelumetError; };
// The settings file could not be written ("Unable to write to <name>").
class EIniFileError : public VelumetError { using VelumetError::VelumetError; };
// A link could not be opened or written.
class ELinkError : public VelumetError { using VelumetError::VelumetError; };
