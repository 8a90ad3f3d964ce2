#pragma once

#include <QString>

// The error pair of the device layer: failures are never exceptions; opening
// a device sets the error-raised flag and keeps a user-facing and a technical
// text, which the caller reads right after construction and passes on
// together.
class ODAudioErrorReporter
{
public:
    bool isErrorRaised() const { return m_errorRaised; }

    // Raises the flag and replaces both texts (UTF-8; a null pointer gives an
    // empty text).
    void registerError(const char* userFriendly, const char* technical);
    void getReasonForLastError(QString& userFriendly, QString& technical) const;

protected:
    explicit ODAudioErrorReporter(const QString& defaultTechnicalError);

    bool m_errorRaised = false;
    QString m_userFriendlyError;
    QString m_technicalError;
};
