#include "webview/webkit1jsobject.h"

WebKit1JSObject::WebKit1JSObject(QObject* parent)
    : QObject(parent)
{
}
