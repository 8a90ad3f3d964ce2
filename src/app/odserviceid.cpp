/*
 * Rejects by length, leading dot and ".." first, then checks each UTF-16 unit against ASCII
 * ranges, so any non-ASCII character, surrogate halves included, fails.
 */
#include "app/odserviceid.h"

bool odIsServiceId(const QString& id)
{
    if (id.isEmpty() || id.size() > kServiceIdMaximumLength || id.startsWith(QLatin1Char('.'))
        || id.contains(QLatin1String("..")))
        return false;
    for (const QChar c : id) {
        const ushort u = c.unicode();
        const bool letterOrDigit = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!letterOrDigit && u != '-' && u != '_' && u != '.')
            return false;
    }
    return true;
}
