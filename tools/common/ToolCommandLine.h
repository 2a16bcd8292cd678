#pragma once
// What every command-line program of ours does the same way before reading
// its own options: -h/--help (and /? as on Windows), --version, -q/--quiet
// and -v/--verbose, --list-ports for those that open serial ports, an
// unknown option refused with a pointer to --help, and one rule for how much
// a program says.
//
//   ToolCommandLine cl(QStringLiteral("velumet-cli"), Description, quietText, verboseText);
//   const auto timeout = cl.add("timeout", "Answer time-out in ms.", "MS");
//   if (const auto stop = cl.parse(arguments))
//       return *stop;   // a ToolParse<CliOptions> that says how to exit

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
    // --list-ports [PORT...]: `listing` makes the text for stdout from the
    // ports named after it; the program stops with status 0.
    using PortListing = QString (*)(const QStringList& asked);
    void addPortListing(PortListing listing);

    // Parses; nothing when the program goes on to read its own options.
    std::optional<Stop> parse(const QStringList& arguments);

    QCommandLineParser& parser() { return m_parser; }
    // The --help text.
    QString helpText() const;
    Verbosity verbosity() const;

private:
    QString m_program;
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_quiet;
    QCommandLineOption m_verbose;
    QCommandLineOption m_listPorts;
    PortListing m_portListing = nullptr;
};

// A program's parsed command line: its options, or how it exits at once
// (help or version on stdout with status 0, a reason on stderr with status 2).
template <typename Options>
struct ToolParse {
    std::optional<Options> options;   // empty: exit with exitCode
    int exitCode = 2;
    QString message;

    ToolParse() = default;
    ToolParse(const ToolCommandLine::Stop& stop) : exitCode(stop.exitCode), message(stop.message) {}
};
