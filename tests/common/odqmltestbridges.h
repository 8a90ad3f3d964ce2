#pragma once

#include "odlogcapture.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class ODTestStandin;

// The service stand-in as QML tests see it (set it as a context property):
// its addresses, scripted replies, tokens and request log.
class ODQmlTestStandin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString api READ api CONSTANT)
    Q_PROPERTY(QString login READ login CONSTANT)
    Q_PROPERTY(QString hubInfo READ hubInfo CONSTANT)
    Q_PROPERTY(QString hub READ hub CONSTANT)
    Q_PROPERTY(QString analytics READ analytics CONSTANT)
    Q_PROPERTY(QString social READ social CONSTANT)
    Q_PROPERTY(QString web READ web CONSTANT)
    Q_PROPERTY(QString refused READ refused CONSTANT)
    Q_PROPERTY(QVariantMap demo READ demo CONSTANT)

public:
    // `standin` must have started and outlive this object.
    explicit ODQmlTestStandin(ODTestStandin* standin, QObject* parent = nullptr);

    QString api() const;
    QString login() const;
    QString hubInfo() const;
    QString hub() const;
    QString analytics() const;
    QString social() const;
    QString web() const;
    // https on a loopback port where nothing listens: the connection is refused.
    QString refused() const;
    QVariantMap demo() const;

    Q_INVOKABLE QString issueToken(int userId);
    Q_INVOKABLE int logPosition();
    // Log entries of one kind ("request", "analytics", "hub", ...) from `since` on.
    Q_INVOKABLE QVariantList entries(int since, const QString& kind);
    // One script spec or a list of them (see the stand-in's README); true when accepted.
    Q_INVOKABLE bool script(const QVariant& spec);
    Q_INVOKABLE bool clearScripts();
    // A social-network token of the demo user, as the sign-in dialog hands it to
    // its redirect address after "Continue as Demo"; "" on failure.
    Q_INVOKABLE QString socialToken();

private:
    ODTestStandin* m_standin;
    quint16 m_closedPort;
};

// What this process logs, for QML tests (set it as a context property):
// begin() starts a fresh capture; entries() lists {level, message} with the
// level "debug", "warning", "critical", "fatal" or "info".
class ODQmlLogCapture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void begin();
    Q_INVOKABLE QVariantList entries() const;

private:
    std::unique_ptr<ODLogCapture> m_capture;
};
