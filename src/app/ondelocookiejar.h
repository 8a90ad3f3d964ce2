#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QTimer>
#include <QUrl>

// The cookies of the QML layer, kept across runs in the "cookies" file of the
// application data folder: one full Set-Cookie line per persistent cookie.
// Session cookies live only as long as the jar. The file is read once, when
// the jar is made, and rewritten whole a few seconds after the last accepted
// cookie, so a burst of answers costs one write.
class OndeloCookieJar : public QNetworkCookieJar
{
    Q_OBJECT

public:
    static constexpr int kSaveDelayMs = 3000;

    explicit OndeloCookieJar(QObject* parent = nullptr);

    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookieList, const QUrl& url) override;

    static QString cookieFilePath();

public slots:
    void loadFromDisk();
    void saveToDisk();
    void scheduleSaveToDisk();

private:
    void rebuildRawCookies();

    QList<QByteArray> m_rawCookies;
    QString m_cookieFilePath;
    QTimer m_saveTimer;
};
