/*
 * Keeps the error flag and two texts. The technical text starts as a default message and the
 * user-facing one empty, until registerError raises the flag and replaces both.
 */
#include "odaudioerror.h"

ODAudioErrorReporter::ODAudioErrorReporter(const QString& defaultTechnicalError)
    : m_technicalError(defaultTechnicalError)
{
}

void ODAudioErrorReporter::registerError(const char* userFriendly, const char* technical)
{
    m_errorRaised = true;
    m_userFriendlyError = QString::fromUtf8(userFriendly);
    m_technicalError = QString::fromUtf8(technical);
}

void ODAudioErrorReporter::getReasonForLastError(QString& userFriendly, QString& technical) const
{
    userFriendly = m_userFriendlyError;
    technical = m_technicalError;
}
