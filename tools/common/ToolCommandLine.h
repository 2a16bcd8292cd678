#pragma once
// What every command-line program of ours does the same way before reading
// its own options: -h/--help, --version, -q/--quiet and -v/--verbose, an
// unknown option refused with a pointer to --help, and one rule for how much
// a program says.
//
//   ToolCommandLine cl(QStringLiteral("velumet-cli"), Description, quietText, verboseText);
//   const auto timeout = cl.add("timeout", "Answer time-out in ms.", "MS");
//   if (const auto stop = cl.parse(arguments))
//       return {std::nullopt, stop->exitCode, stop->message};

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

enum class Verbosity { Quiet, Normal, Verbose };

class ToolCommandLine {
public:
    ToolCommandLine(const QString& program, const QString& description, const QString& quietHelp,
                    const QString& verboseHelp);

    // A further option: a switch without `valueName`, otherwise one that takes a value.
    QCommandLineOption add(const char* name, const char* help, const char* valueName = nullptr);

    // Why the program stops before doing anything: help or version (status 0,
    // the text for stdout) or a bad command line (status 2, the reason for stderr).
    struct Stop {
        int exitCode;
        QString message;
    };
    // Parses; nothing when the program goes on to read its own options.
    std::optional<Stop> parse(const QStringList& arguments);

    QCommandLineParser& parser() { return m_parser; }
    Verbosity verbosity() const;

private:
    QString m_program;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_quiet;
    QCommandLineOption m_verbose;
};
