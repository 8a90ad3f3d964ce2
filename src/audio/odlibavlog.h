#pragma once

#include <QString>

// libavcodec writes its own notes to standard error; its warnings and errors
// belong in the application's log instead, and its chatter nowhere. Safe to
// call from any thread, any number of times: the route is set once.
void odRouteLibavLog();

// libavcodec's text for one of its error codes.
QString odLibavErrorText(int code);
