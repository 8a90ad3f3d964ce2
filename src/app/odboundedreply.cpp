#include "odboundedreply.h"

#include <QHttpMultiPart>
#include <QNetworkRequest>

namespace {

const QByteArray kAcceptEncoding = QByteArrayLiteral("Accept-Encoding");
const QByteArray kIdentity = QByteArrayLiteral("identity");

} // namespace

ODBoundedReply::ODBoundedReply(QNetworkReply* reply, qint64 limit, QObject* parent, SuccessBody successBody)
    : QNetworkReply(parent)
    , m_reply(reply)
    , m_limit(limit)
    , m_successBody(successBody)
{
    setOperation(reply->operation());
    setRequest(reply->request());
    setUrl(reply->url());
    m_uncompressedAsked = reply->request().rawHeader(kAcceptEncoding).trimmed().toLower() == kIdentity;
    // Every byte a reader gets passes readData, where it is counted.
    open(QIODevice::ReadOnly);

    // Qt's network thread hands the body over as fast as the socket gives
    // it, queued for this thread; one byte past the limit is enough to know
    // the answer is too long, so no more than that waits unread, whatever
    // the reader's pace.
    reply->setReadBufferSize(limit + 1);

    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        takeMetaData();
        if (checkHeaders())
            emit metaDataChanged();
    });
    connect(reply, &QIODevice::readyRead, this, [this] {
        if (checkArrived())
            emit readyRead();
    });
    connect(reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError code) {
        takeMetaData();
        // QML's XMLHttpRequest reads most 4xx as answers, status and body
        // included, but ends a 409 or 410 as a broken connection: status 0,
        // no body, and without a body not even its status is seen before.
        // Passed on as the code Qt gives any other 4xx, they are answers too.
        if ((code == ContentConflictError || code == ContentGoneError)
            && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            code = UnknownContentError;
        setError(code, m_reply->errorString());
        emit errorOccurred(code);
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        takeMetaData();
        if (!checkHeaders() || !checkArrived())
            return;
        setFinished(true);
        emit finished();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
    connect(reply, &QNetworkReply::redirected, this, &QNetworkReply::redirected);
    connect(this, &QNetworkReply::redirectAllowed, reply, &QNetworkReply::redirectAllowed);
    connect(reply, &QNetworkReply::encrypted, this, &QNetworkReply::encrypted);
    connect(reply, &QNetworkReply::sslErrors, this, &QNetworkReply::sslErrors);
}

ODBoundedReply::~ODBoundedReply()
{
    if (!m_reply)
        return;
    // A body given as bytes is a buffer that Qt made a child of the reply
    // handed out, this one (post, put or a custom verb with a QByteArray, as
    // an XMLHttpRequest sends), and a multipart body is given to it to keep
    // the same way; the transfer underneath reads from them until it has
    // stopped. They go with that transfer, not with this reply.
    const QObjectList own = children();
    for (QObject* child : own) {
        if (qobject_cast<QIODevice*>(child) || qobject_cast<QHttpMultiPart*>(child))
            child->setParent(m_reply);
    }
    m_reply->disconnect(this);
    // Nobody is left to read it: an upload or download still running stops now.
    if (!m_reply->isFinished())
        m_reply->abort();
    // Deleted later, not now: the manager that made it may be deleting its
    // replies from a list of its own at this very moment.
    m_reply->deleteLater();
}

void ODBoundedReply::askUncompressed(QNetworkRequest& request)
{
    if (!request.hasRawHeader(kAcceptEncoding))
        request.setRawHeader(kAcceptEncoding, kIdentity);
}

qint64 ODBoundedReply::limit() const
{
    return m_limit;
}

bool ODBoundedReply::wasCutOff() const
{
    return m_cut;
}

// As Qt's own replies do, both leave a finished reply as it is: what is left
// of its body can still be read (the manager closes every reply it sees
// finish, before the reader's own handler runs).
void ODBoundedReply::abort()
{
    if (isFinished())
        return;
    if (m_reply)
        m_reply->abort();
    QNetworkReply::close();
}

void ODBoundedReply::close()
{
    if (isFinished())
        return;
    if (m_reply)
        m_reply->close();
    QNetworkReply::close();
}

bool ODBoundedReply::isSequential() const
{
    return true;
}

qint64 ODBoundedReply::bytesAvailable() const
{
    if (m_cut || !m_reply)
        return 0;
    return QNetworkReply::bytesAvailable() + qMin(m_reply->bytesAvailable(), m_limit - m_delivered);
}

void ODBoundedReply::ignoreSslErrors()
{
    if (m_reply)
        m_reply->ignoreSslErrors();
}

qint64 ODBoundedReply::readData(char* data, qint64 maxSize)
{
    if (m_cut || !m_reply || !m_reply->isOpen())
        return 0;
    const qint64 read = m_reply->read(data, qMin(maxSize, m_limit - m_delivered));
    if (read > 0)
        m_delivered += read;
    return read;
}

void ODBoundedReply::sslConfigurationImplementation(QSslConfiguration& configuration) const
{
    if (m_reply)
        configuration = m_reply->sslConfiguration();
}

void ODBoundedReply::setSslConfigurationImplementation(const QSslConfiguration& configuration)
{
    if (m_reply)
        m_reply->setSslConfiguration(configuration);
}

void ODBoundedReply::ignoreSslErrorsImplementation(const QList<QSslError>& errors)
{
    if (m_reply)
        m_reply->ignoreSslErrors(errors);
}

void ODBoundedReply::takeMetaData()
{
    setUrl(m_reply->url());
    for (const RawHeaderPair& header : m_reply->rawHeaderPairs())
        setRawHeader(header.first, header.second);
    for (int code = QNetworkRequest::HttpStatusCodeAttribute; code <= QNetworkRequest::AutoDeleteReplyOnFinishAttribute;
         ++code) {
        // A shared download buffer would let a reader past the count.
        if (code == QNetworkRequest::DownloadBufferAttribute)
            continue;
        const auto attribute = QNetworkRequest::Attribute(code);
        const QVariant value = m_reply->attribute(attribute);
        if (value.isValid())
            setAttribute(attribute, value);
    }
}

bool ODBoundedReply::checkHeaders()
{
    if (m_cut)
        return false;
    // No body follows these, whatever length they announce (a HEAD's is the
    // length a GET would get).
    if (noBodyFollows())
        return true;
    // A successful answer nobody reads is judged by what arrives alone.
    if (bodyUnneeded())
        return true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status >= 300 && status < 400;
    // A redirect that Qt follows has its body skipped, never handed on, and
    // one that is not followed has what arrives counted.
    const qint64 announced = redirect ? -1 : m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > m_limit) {
        cutOff(QStringLiteral("the answer of %1 is larger than %2 bytes (%3): cut off")
                   .arg(shownUrl())
                   .arg(m_limit)
                   .arg(announced));
        return false;
    }
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (m_uncompressedAsked && !encoding.isEmpty() && encoding != kIdentity) {
        cutOff(QStringLiteral("the answer of %1 came compressed (%2) although it was asked for as it is: refused")
                   .arg(shownUrl(), QString::fromLatin1(encoding)));
        return false;
    }
    return true;
}

bool ODBoundedReply::checkArrived()
{
    if (m_cut)
        return false;
    const qint64 arrived = m_delivered + m_reply->bytesAvailable();
    if (arrived > m_limit) {
        cutOff(QStringLiteral("the answer of %1 is larger than %2 bytes (%3): %4")
                   .arg(shownUrl())
                   .arg(m_limit)
                   .arg(arrived)
                   .arg(bodyUnneeded() ? QStringLiteral("read no further") : QStringLiteral("cut off")));
        return false;
    }
    return true;
}

void ODBoundedReply::cutOff(const QString& reason)
{
    m_cut = true;
    const bool fails = !bodyUnneeded();
    // What the wrapped reply reports from here on is no news to the reader.
    m_reply->disconnect(this);
    m_reply->abort();
    setFinished(true);
    // A reply that failed already keeps its reason: its reader was told once.
    if (error() == NoError) {
        if (fails) {
            setError(OperationCanceledError, reason);
            emit errorOccurred(OperationCanceledError);
        } else {
            // The answer was what it was; only the rest of its body is left unread.
            setError(NoError, reason);
        }
    }
    emit finished();
}

bool ODBoundedReply::noBodyFollows() const
{
    if (operation() == QNetworkAccessManager::HeadOperation)
        return true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

bool ODBoundedReply::bodyUnneeded() const
{
    if (m_successBody != SuccessBody::Unneeded)
        return false;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

QString ODBoundedReply::shownUrl() const
{
    return m_reply->url()
        .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}
