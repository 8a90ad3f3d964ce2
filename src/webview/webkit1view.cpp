#include "webview/webkit1view.h"

#include "webview/webkit1jsobject.h"

WebKit1View::WebKit1View(WebKit1JSObject* sharedObject)
    : QWebView(nullptr)
    , m_sharedObject(sharedObject)
{
}
