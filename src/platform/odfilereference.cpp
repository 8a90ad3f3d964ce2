/*
 * Passes every URL through unchanged; no conversion happens on this system.
 */
#include "platform/odfilereference.h"

QString ODResolveFileReferenceURL(QString& url)
{
    return url;
}
