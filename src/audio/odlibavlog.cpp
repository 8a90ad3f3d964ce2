/*
 * Routes libavcodec's log into the application's Qt warning log, once per process, dropping
 * anything less severe than a warning, and turns the library's error codes into text.
 */
#include "odlibavlog.h"

#include <QDebug>

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

void forwardLibraryLog(void* context, int level, const char* format, va_list arguments)
{
    // In libav's scale a larger level is less severe, so info, verbose and debug lines stop here.
    if (level > AV_LOG_WARNING)
        return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.isEmpty())
        qWarning().noquote() << "[libavcodec]" << text;
}

} // namespace

void odRouteLibavLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(forwardLibraryLog); });
}

QString odLibavErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}
