#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QString>

// Drives a program of build/bin through the test-only UI driver plugin
// (tests/ui): environment() makes the program load the plugin, which listens
// on `socketPath`; the calls below send one command each and wait for its
// answer. Items are selected as the driver documents ({"text": ...},
// {"placeholder": ...}, {"objectName": ...}, {"window": ...}, "index").
class ODUiDriverClient
{
public:
    // The environment a program needs to load the driver and show real
    // windows on `display` (ODXServer's).
    static QProcessEnvironment environment(QProcessEnvironment base, const QString& socketPath,
                                           const QString& display);

    // Connects, retrying while the program starts; false when it never listens.
    bool connectTo(const QString& socketPath, int timeoutMs = 30000);

    // One command; the answer has "ok" (false with "error" when it failed, or
    // when no answer came in time).
    QJsonObject request(QJsonObject command, int timeoutMs = 30000);

    QJsonArray windows();
    QJsonArray find(const QJsonObject& criteria);
    bool click(const QJsonObject& criteria);
    bool type(const QString& text, const QString& window = QString());
    bool key(const QString& name, const QString& window = QString());
    // Waits until an item matching `criteria` is shown (or, with gone, until none is).
    QJsonObject waitFor(const QJsonObject& criteria, int timeoutMs = 20000, bool gone = false);
    bool waitForWindow(const QString& window, int timeoutMs = 20000);
    bool close(const QString& window);
    bool grab(const QString& window, const QString& path);

    QString lastError() const { return m_lastError; }

private:
    bool ok(const QJsonObject& answer);

    QLocalSocket m_socket;
    QByteArray m_buffer;
    int m_nextId = 1;
    QString m_lastError;
};
