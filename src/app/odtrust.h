#pragma once

#include <QString>

// The environment variable that names a PEM file of certificates to trust
// besides the system's authorities (a local stand-in of the service).
extern const char* const kODExtraCaCertificatesVariable;

// Makes what every TLS connection of this process accepts (the QML requests,
// the push hub, the update check, uploads and web views all start from Qt's
// default configuration) the system's authorities plus the certificates of the
// file that ONDELO_EXTRA_CA_CERTS names, if any. Nothing else is ever trusted
// and no certificate error is ignored anywhere: whoever answers in the
// service's place would get the password and every token. A file that cannot
// be read or holds no certificate is logged and leaves the system's alone.
// Calling it again starts from the system's authorities anew.
void ODTrustExtraCaCertificates();
