#include "app/odtrust.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

const char* const kODExtraCaCertificatesVariable = "ONDELO_EXTRA_CA_CERTS";

void ODTrustExtraCaCertificates()
{
    // Qt's own default, kept from the first call: the system's authorities,
    // loaded as Qt sees fit.
    static const QSslConfiguration systemOnly = QSslConfiguration::defaultConfiguration();

    const QString path = qEnvironmentVariable(kODExtraCaCertificatesVariable);
    if (path.isEmpty()) {
        QSslConfiguration::setDefaultConfiguration(systemOnly);
        return;
    }
    QString problem;
    QList<QSslCertificate> extra;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (extra.isEmpty())
            problem = QStringLiteral("no PEM certificate in it");
    }
    if (!problem.isEmpty()) {
        qWarning().noquote().nospace() << "[Certificates] cannot use " << kODExtraCaCertificatesVariable << " file "
                                       << path << ": " << problem << "; trusting the system's authorities only";
        QSslConfiguration::setDefaultConfiguration(systemOnly);
        return;
    }
    // Naming the authorities replaces Qt's on-demand loading of the system's,
    // so they are named here too.
    QSslConfiguration configuration = systemOnly;
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qInfo().noquote().nospace() << "[Certificates] trusting " << extra.size() << " certificate(s) of " << path
                                << " besides the system's authorities";
}
