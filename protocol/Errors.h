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

// A text that should hold a number does not ("No Hex-Number").
class EConvertError : public VelumetError { using VelumetError::VelumetError; };
// A line of a list asked for past its end ("List index out of bounds (2)").
class EListError : public VelumetError { using VelumetError::VelumetError; };
// A file could not be opened or read (the file system's message).
class EFileError : public VelumetError { using VelumetError::VelumetError; };
// The settings file could not be written ("Unable to write to <name>").
class EIniFileError : public VelumetError { using VelumetError::VelumetError; };
// A link could not be opened or written.
class ELinkError : public VelumetError { using VelumetError::VelumetError; };
