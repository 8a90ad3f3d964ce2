/*
 * Only inAppSupportWindowClosed flows from the application to pages; every other signal flows from
 * pages.
 */
#include "webview/webkit1jsobject.h"

WebKit1JSObject::WebKit1JSObject(QObject* parent)
    : QObject(parent)
{
}

bool WebKit1JSObject::isHeardByPages(const QMetaMethod& signal)
{
    return signal == QMetaMethod::fromSignal(&WebKit1JSObject::inAppSupportWindowClosed);
}
