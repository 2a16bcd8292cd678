#pragma once
// Where the window keeps its settings file.
//
// A copy of the program that can keep its settings beside itself does so, in
// a file named after the executable plus ".ini" (velumet.ini for velumet and
// for velumet.exe), so that a portable copy (on a
// USB stick, in a workshop folder) carries its settings along. That holds when
// the file there exists and may be written, or when the executable's folder
// may be written (the first save then creates the file).
// A program under /usr (installed by the package manager) never writes there,
// even when run by the administrator. Otherwise the settings belong to
// the user: <config folder>/velumet/velumet.ini, same format and keys, and the
// folder of the HEX files starts in the user's home instead of the
// executable's folder.

#include "app/IniFile.h"

#include <QString>

struct SettingsLocation {
    QString file;            // read at start-up, written at every save
    QString defaultHexDir;   // default of the last HEX folder, native separators
    bool besideExecutable = false;
};

// The rule itself, on the paths given: the executable's full path, the user's
// configuration folder ($XDG_CONFIG_HOME or ~/.config) and home folder.
// It looks at the file system (what exists, what may be written) and changes nothing.
SettingsLocation ChooseSettingsLocation(const QString& executablePath, const QString& userConfigDir,
                                        const QString& homeDir);

// The rule for the running program and user.
SettingsLocation SettingsLocationOfThisProgram();

// The settings file at the chosen place: the first save creates the user's
// configuration folder.
class SettingsFile : public IniFile {
public:
    using IniFile::IniFile;

protected:
    bool storeContents(const QByteArray& contents) override;
};
