#pragma once
// Where the window keeps its settings file, found by trying.
//
// A copy of the program that can keep its settings beside itself does so, in
// a file named after the executable plus ".ini" (velumet.ini for velumet and
// for velumet.exe), so that a portable copy (on a USB stick, in a workshop
// folder) carries its settings along. That holds when a new file can really
// be created in the executable's folder and the file there, if present, can
// really be opened for writing: permissions are tried, not read (on Windows a
// folder's or file's attributes do not tell whether this user may write).
// A program under /usr (installed by the package manager) never writes there,
// even when run by the administrator.
//
// Otherwise the settings belong to the user: <config folder>/velumet/velumet.ini
// (%LOCALAPPDATA%\velumet on Windows, $XDG_CONFIG_HOME or ~/.config on Linux),
// same format and keys. As long as the user has no such file yet, the one
// beside the executable, if any, gives the values read at start-up.
//
// The folder of the HEX files starts in the user's documents.

#include "app/IniFile.h"

#include <QString>

struct SettingsLocation {
    QString file;            // written at every save
    QString readFile;        // read at start-up: file, or the one beside the executable while file is absent
    QString userFile;        // the user's own file, where the settings go when file refuses them
    QString defaultHexDir;   // default of the last HEX folder, native separators
    bool besideExecutable = false;
};

// The rule itself, on the paths given: the executable's full path, the user's
// configuration folder and documents folder. It tries the file system (a
// probe file is created and removed again) and changes nothing else.
SettingsLocation ChooseSettingsLocation(const QString& executablePath, const QString& userConfigDir,
                                        const QString& documentsDir);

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
