/*
 * Puts the shared options and a program's own into one QCommandLineParser and turns a parse into
 * either a reason to stop or leave to go on. A program constructs the object, registers its
 * options through add() and addPortListing(), then calls parse(), because the parser knows only
 * what was registered before it. verbosity() and whatever is read through parser() rest on that
 * parse. Nothing here prints or exits; the caller acts on the returned Stop.
 */
#include "tools/common/ToolCommandLine.h"

#include "tools/common/ToolOptions.h"

ToolCommandLine::ToolCommandLine(const QString& program, const QString& description, const QString& quietHelp,
                                 const QString& verboseHelp)
    : m_program(program),
      m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this text (/? as well).")),
      m_version(QStringLiteral("version"), QStringLiteral("Shows the program's name and version.")),
      m_quiet({QStringLiteral("q"), QStringLiteral("quiet")}, quietHelp),
      m_verbose({QStringLiteral("v"), QStringLiteral("verbose")}, verboseHelp),
      m_listPorts(QStringLiteral("list-ports"),
                  QStringLiteral("Lists the serial ports the system reports (name, description, USB ids, serial "
                                 "number, stable name) and describes each PORT named after it, such as a "
                                 "pseudo-terminal's path; sends nothing."))
{
    m_parser.setApplicationDescription(description);
    // "-panel 3" reads as "--panel 3", as technicians type it from other tools.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOptions({m_help, m_version, m_quiet, m_verbose});
}

QCommandLineOption ToolCommandLine::add(const char* name, const char* help, const char* valueName)
{
    QCommandLineOption option(QString::fromLatin1(name), QString::fromUtf8(help),
                              valueName ? QString::fromLatin1(valueName) : QString());
    m_parser.addOption(option);
    // The caller keeps this copy to ask parser() for isSet() or value(); Qt finds the option by
    // its name.
    return option;
}

void ToolCommandLine::addPortListing(PortListing listing)
{
    m_portListing = listing;
    // Registered only here, so a program that never calls this refuses --list-ports as an unknown
    // option.
    m_parser.addOption(m_listPorts);
}

std::optional<ToolCommandLine::Stop> ToolCommandLine::parse(const QStringList& arguments)
{
    // "/?" is how help is asked for on Windows; no file or port has that name.
    if (arguments.mid(1).contains(QStringLiteral("/?")))
        return Stop{0, helpText()};
    // Unlike process(), parse() reports a bad option by returning false instead of ending the
    // program. It comes before the help check, so an unknown option next to --help still gives
    // status 2.
    if (!m_parser.parse(arguments))
        return Stop{2, m_parser.errorText() + QStringLiteral(" (see --help)")};
    if (m_parser.isSet(m_help))
        return Stop{0, helpText()};
    if (m_parser.isSet(m_version))
        return Stop{0, QStringLiteral("%1 %2\n").arg(m_program, ToolOptions::programVersion())};
    // The pointer is tested first because Qt warns when asked about an option that was never
    // registered.
    if (m_portListing && m_parser.isSet(m_listPorts))
        return Stop{0, m_portListing(m_parser.positionalArguments())};
    if (m_parser.isSet(m_quiet) && m_parser.isSet(m_verbose))
        return Stop{2, QStringLiteral("--quiet and --verbose exclude each other")};
    return std::nullopt;
}

QString ToolCommandLine::helpText() const
{
    // The usage line names the program, not the path it was started by; the
    // toolkit would take that path from an application object, which a
    // program may not have made yet.
    QString text = m_parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    // For "Usage: /opt/bin/tool [options]" the text between position 7 and " [options]" is swapped
    // for the program's name. A missing marker gives -1, which fails the test below and leaves the
    // text as it is.
    const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
    if (text.startsWith(usage) && options > usage.size())
        text.replace(usage.size(), options - usage.size(), m_program);
    return text;
}

Verbosity ToolCommandLine::verbosity() const
{
    // After a successful parse() at most one of the two is set, so the order matters only without
    // one.
    if (m_parser.isSet(m_quiet))
        return Verbosity::Quiet;
    return m_parser.isSet(m_verbose) ? Verbosity::Verbose : Verbosity::Normal;
}
