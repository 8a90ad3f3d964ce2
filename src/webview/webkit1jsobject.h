#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QString>

// The script bridge: one object, published to the QML scene and injected into
// every page of the web-view windows under the name "sharedJSObject". It holds
// no state; pages and QML talk to the application by raising its signals.
class WebKit1JSObject : public QObject
{
    Q_OBJECT

public:
    explicit WebKit1JSObject(QObject* parent = nullptr);

    // The application raises this one for pages to hear; pages raise the others.
    static bool isHeardByPages(const QMetaMethod& signal);

signals:
    void supportUnreadMessageCountChanged(int count);
    void navigableLinkClicked(QString url);
    void inAppSupportWindowClosed();
};
