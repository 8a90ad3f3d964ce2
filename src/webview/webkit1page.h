#pragma once

#include <QWebPage>

// Pages of the service's web views expect a desktop Safari: one fixed
// browser identification for every URL.
class WebKit1Page : public QWebPage
{
    Q_OBJECT

public:
    static const char* const kUserAgent;

    explicit WebKit1Page(QObject* parent = nullptr);

protected:
    QString userAgentForUrl(const QUrl& url) const override;
};
