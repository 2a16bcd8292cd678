#pragma once
// Helpers for tests that run the real main window offscreen: its settings file
// (named after the running executable), and error and warning boxes caught
// instead of shown.

#include "app/SettingsLocation.h"
#include "app/TFrmMek.h"
#include "ui/ErrorBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QStringList>
#include <memory>

namespace WindowFixture {

// Beside the test program: "tst_x.ini" for tst_x and for tst_x.exe.
inline QString iniPath()
{
    return SettingsLocationOfThisProgram().file;
}

// The user's own file, where the settings go when the one beside refuses
// them (the tests' own configuration folder, XDG_CONFIG_HOME set by CTest).
inline QString userIniPath()
{
    return SettingsLocationOfThisProgram().userFile;
}

// Where the file dialog starts without a stored folder.
inline QString documentsDir()
{
    return SettingsLocationOfThisProgram().defaultHexDir;
}

inline void removeIni()
{
    for (const QString& path : {iniPath(), userIniPath()}) {
        QFile::remove(path);
        QDir(path).removeRecursively();
    }
}

inline void writeIni(const QByteArray& content)
{
    removeIni();
    QFile f(iniPath());
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

inline QByteArray readIni()
{
    QFile f(iniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// key=value lines of the file, in order, sections as "[Name]".
inline QStringList iniLines()
{
    QStringList out;
    for (const QByteArray& raw : readIni().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// Value of a key in the saved file (first occurrence, case-insensitive), or a null string.
inline QString savedValue(const QString& section, const QString& key)
{
    QString current;
    for (const QString& line : iniLines()) {
        if (line.startsWith(QLatin1Char('['))) {
            current = line.mid(1, line.indexOf(QLatin1Char(']')) - 1);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && current.compare(section, Qt::CaseInsensitive) == 0
            && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// Catches the texts of the error boxes while it lives.
class ErrorBoxes {
public:
    ErrorBoxes() { setErrorBoxHook([this](const QString& t) { texts << t; }); }
    ~ErrorBoxes() { setErrorBoxHook(nullptr); }
    QStringList texts;
};

// Catches the texts of the warning boxes while it lives.
class WarningBoxes {
public:
    WarningBoxes() { setWarningBoxHook([this](const QString& t) { texts << t; }); }
    ~WarningBoxes() { setWarningBoxHook(nullptr); }
    QStringList texts;
};

// Answers the question boxes while it lives, and keeps their texts.
class QuestionBoxes {
public:
    explicit QuestionBoxes(bool goAhead)
    {
        setQuestionBoxHook([this, goAhead](const QString& t) {
            texts << t;
            return goAhead;
        });
    }
    ~QuestionBoxes() { setQuestionBoxHook(nullptr); }
    QStringList texts;
};

} // namespace WindowFixture
