/*
 * Starts an Xvfb server and records its display name, then hands that display to environments, to
 * this process, or to helper programs. window() looks up a window by title through xwininfo and
 * parses its text output. sendDeleteWindow() and warpPointer() run the odx11.py script under
 * python3 against the same display. odPrepareDisplayTest() combines environment setup with
 * starting the server for tests that show windows in-process.
 */
#include "odxserver.h"

#include "odprivatebus.h"
#include "odtestenvironment.h"

#include <QProcess>
#include <QRegularExpression>

QString ODXServer::start()
{
    // One 1280x1024 screen at depth 24.
    return start({QStringLiteral("1280x1024x24")});
}

QString ODXServer::start(const QStringList& screens, int dpi)
{
    // -noreset: a server that resets when its last client leaves would forget
    // what one client did (the pointer's place) before the next one looks.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")};
    for (int i = 0; i < screens.size(); ++i)
        arguments << QStringLiteral("-screen") << QString::number(i) << screens.at(i);
    if (dpi > 0)
        arguments << QStringLiteral("-dpi") << QString::number(dpi);

    // Xvfb writes its display number on the descriptor it is given.
    const QString number = odStartAndReadFirstLine(m_server, QStringLiteral("Xvfb"), arguments);
    // A number "5" becomes ":5"; an empty read means the start failed and leaves m_display empty.
    m_display = number.isEmpty() ? QString() : QStringLiteral(":") + number;
    return m_display;
}

bool ODXServer::startForThisProcess()
{
    if (start().isEmpty())
        return false;
    // DISPLAY is set in this process only after the server has started.
    applyToThisProcess();
    return true;
}

void ODXServer::applyTo(QProcessEnvironment& environment) const
{
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
}

void ODXServer::applyToThisProcess() const
{
    qputenv("DISPLAY", m_display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
}

QProcessEnvironment ODXServer::clientEnvironment() const
{
    // Only DISPLAY is replaced; everything else comes from this process's current environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

ODXServer::WindowInfo ODXServer::window(const QString& title) const
{
    WindowInfo info;
    QProcess xwininfo;
    xwininfo.setProcessEnvironment(clientEnvironment());
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
    // A missing window, a non-zero exit or no end within 10 seconds returns info with found still
    // false.
    if (!xwininfo.waitForFinished(10000) || xwininfo.exitCode() != 0)
        return info;
    const QString text = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());

    const auto number = [&text](const QString& label) {
        // Lines read "Label: value"; e.g. "Absolute upper-left X:  -5" gives -5, and a missing
        // label gives 0.
        const QRegularExpression pattern(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)"));
        return pattern.match(text).captured(1).toInt();
    };
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(text);
    if (!id.hasMatch())
        return info;
    info.found = true;
    info.id = id.captured(1);
    info.geometry = QRect(number(QStringLiteral("Absolute upper-left X")),
                          number(QStringLiteral("Absolute upper-left Y")), number(QStringLiteral("Width")),
                          number(QStringLiteral("Height")));
    // A window that exists but is unmapped or hidden has found true and viewable false.
    info.viewable = text.contains(QStringLiteral("Map State: IsViewable"));
    return info;
}

bool ODXServer::sendDeleteWindow(const QString& windowId) const
{
    return runClient({QStringLiteral("delete"), windowId});
}

bool ODXServer::warpPointer(const QPoint& position) const
{
    return runClient({QStringLiteral("warp"), QString::number(position.x()), QString::number(position.y())});
}

QString ODXServer::clientScriptPath()
{
    return QStringLiteral(OD_TEST_COMMON_DIR "/odx11.py");
}

bool ODXServer::runClient(const QStringList& arguments) const
{
    QProcess client;
    client.setProcessEnvironment(clientEnvironment());
    client.start(QStringLiteral("python3"), QStringList{clientScriptPath()} + arguments);
    // Success needs the script to exit normally with code 0 within 10 seconds.
    return client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

bool odPrepareDisplayTest(const ODTestEnvironment& environment, ODXServer& server)
{
    // An invalid environment stops before any server starts; otherwise it is applied to this
    // process before Xvfb is started.
    if (!environment.isValid())
        return false;
    environment.applyToThisProcess();
    if (!server.startForThisProcess()) {
        qCritical("Xvfb did not start");
        return false;
    }
    return true;
}
