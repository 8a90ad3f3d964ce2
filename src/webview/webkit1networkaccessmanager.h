#pragma once

#include <QNetworkAccessManager>

// The network of one web-view window: its own in-memory cookie jar and none
// of the headers or cookies the QML interface sends to the service, so a page
// shown here never acts with the user's session.
class WebKit1NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit WebKit1NetworkAccessManager(QObject* parent = nullptr);

    // Web fonts (a path ending in ".woff") are never fetched: their request
    // becomes an empty GET that fails at once and the page keeps its fallback font.
    static bool isSkippedFont(const QUrl& url);

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};
