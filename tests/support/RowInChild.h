#pragma once
// Runs the current row of a test function again in a copy of this test
// program, started with the environment variables given: for what a program
// fixes when it starts (the screen's scale, the screen itself). The row's
// result is the copy's.

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QtTest>

namespace RowInChild {

// An empty text when the copy passed; otherwise what it said.
inline QString run(const char* function, const QMap<QString, QString>& variables, const QString& folder = QString())
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(function) + u':' + QString::fromUtf8(QTest::currentDataTag())});
    if (!child.waitForFinished(120000))
        return QStringLiteral("the copy did not end: ") + child.errorString();
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("the copy failed") : output;
    return QString();
}

} // namespace RowInChild
