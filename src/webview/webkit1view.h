#pragma once

#include <QWebView>

class WebKit1JSObject;

// A separate top-level window showing one service page, bound to the shared
// script bridge. QML never creates one itself: the window object hands them
// out (WindowQML::createWebKit1View) and the QML engine owns what it got.
class WebKit1View : public QWebView
{
    Q_OBJECT

public:
    explicit WebKit1View(WebKit1JSObject* sharedObject);

    WebKit1JSObject* sharedObject() const { return m_sharedObject; }

private:
    WebKit1JSObject* m_sharedObject;
};
