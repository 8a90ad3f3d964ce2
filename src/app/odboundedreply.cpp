#include "odboundedreply.h"

#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <QTimer>

#include <zlib.h>

#include <algorithm>

namespace {

const QByteArray kAcceptEncoding = QByteArrayLiteral("Accept-Encoding");
const QByteArray kContentEncoding = QByteArrayLiteral("Content-Encoding");
const QByteArray kContentLength = QByteArrayLiteral("Content-Length");
const QByteArray kIdentity = QByteArrayLiteral("identity");
// Inflated a block at a time, so that one call never makes much more than the room left.
constexpr qint64 kInflateBlock = 64 * 1024;

// The most that an answer within `limit` bytes takes compressed: what
// deflate adds to bytes it cannot shrink, and a block more for the headers
// of its members (a gzip member may carry a name and a comment). Past it, a
// compressed answer that inflates to little or nothing (empty blocks or
// members, without end) would otherwise go on for good.
qint64 compressedLimitOf(qint64 limit)
{
    return qint64(compressBound(uLong(limit))) + kInflateBlock;
}

enum class Coding {
    Identity,
    Gzip,
    Deflate,
    Unreadable,
};

// What a Content-Encoding header asks of the reader. Misconfigured servers
// put other things there (a charset, "none"): only a name of a compression
// is one.
Coding codingOf(const QByteArray& header)
{
    static const QList<QByteArray> unreadable = {"compress", "x-compress", "br", "zstd", "bzip2", "x-bzip2", "xz",
                                                 "lzma", "lz4", "sdch", "exi", "pack200-gzip", "aes128gcm",
                                                 "dcb", "dcz"};
    Coding coding = Coding::Identity;
    for (const QByteArray& part : header.split(',')) {
        // A coding is its token: parameters after it ("gzip;q=1") leave it the same compression.
        QByteArray token = part.trimmed().toLower();
        const auto end = std::find_if(token.cbegin(), token.cend(), [](char c) {
            return c == ';' || c == ' ' || c == '\t';
        });
        token.truncate(int(end - token.cbegin()));
        Coding named = Coding::Identity;
        if (token == "gzip" || token == "x-gzip")
            named = Coding::Gzip;
        else if (token == "deflate")
            named = Coding::Deflate;
        else if (unreadable.contains(token))
            named = Coding::Unreadable;
        if (named == Coding::Identity)
            continue;
        // One compression over another is not unpacked here.
        coding = coding == Coding::Identity ? named : Coding::Unreadable;
    }
    return coding;
}

// Whether `code` is how Qt tells of an error status (4xx, 5xx). It does so
// once the answer has come to its end, its whole body read; the network's own
// failures (a connection closed, a broken framing) come where they happen.
bool namesAnErrorStatus(QNetworkReply::NetworkError code)
{
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError
            && code != QNetworkReply::ContentReSendError)
        || code == QNetworkReply::ProtocolInvalidOperationError || code == QNetworkReply::ProxyAuthenticationRequiredError
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

} // namespace

// Inflates a gzip or deflate body block by block, never past the room it is
// given. "deflate" comes zlib-wrapped as the standard says, or raw as some
// servers send it; the first two bytes tell which.
class ODBoundedReply::Inflater
{
public:
    enum class Result {
        Going,
        Full,    // the room is used up: more would follow
        Corrupt, // errorString() says why
    };

    explicit Inflater(bool gzip)
        : m_gzip(gzip)
    {
    }

    ~Inflater()
    {
        if (m_started)
            inflateEnd(&m_stream);
    }

    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    Result inflate(const QByteArray& arrived, QByteArray& output, qint64 room)
    {
        // Two bytes tell a zlib stream from raw deflate, and the start of
        // another gzip member from whatever else follows one: they may come
        // one block at a time. No more than one byte is ever held back.
        const QByteArray input = m_held.isEmpty() ? arrived : m_held + arrived;
        m_held.clear();
        int at = 0;
        while (!m_ended) {
            const int left = input.size() - at;
            if (((!m_started && !m_gzip) || m_betweenMembers) ? left < 2 : left == 0) {
                m_held = input.mid(at);
                return Result::Going;
            }
            const auto first = uchar(input.at(at));
            const auto second = left > 1 ? uchar(input.at(at + 1)) : uchar(0);
            if (!m_started) {
                // A zlib header: compression method 8 and a check of the first two bytes.
                const bool wrapped = m_gzip || ((first & 0x0f) == 8 && ((first << 8) | second) % 31 == 0);
                // 32 lets a gzip member or a zlib stream be told apart by zlib itself.
                const int windowBits = m_gzip ? MAX_WBITS + 32 : (wrapped ? MAX_WBITS : -MAX_WBITS);
                if (inflateInit2(&m_stream, windowBits) != Z_OK) {
                    m_error = QStringLiteral("no memory to inflate it");
                    return Result::Corrupt;
                }
                m_started = true;
            } else if (m_betweenMembers) {
                // A gzip body may be several members one after the other;
                // anything else after the end is no part of the body.
                m_betweenMembers = false;
                if (first != 0x1f || second != 0x8b) {
                    m_ended = true;
                    break;
                }
                inflateReset(&m_stream);
            }
            // zlib only reads its input; no copy of it is made for zlib's sake.
            m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData() + at));
            m_stream.avail_in = uInt(left);
            bool filled = false;
            while (m_stream.avail_in > 0 || filled) {
                if (room <= 0)
                    return Result::Full;
                const qint64 block = qMin(room, kInflateBlock);
                const int before = output.size();
                output.resize(before + int(block));
                m_stream.next_out = reinterpret_cast<Bytef*>(output.data() + before);
                m_stream.avail_out = uInt(block);
                const int status = ::inflate(&m_stream, Z_NO_FLUSH);
                const qint64 produced = block - m_stream.avail_out;
                output.resize(before + int(produced));
                room -= produced;
                filled = m_stream.avail_out == 0;
                if (status == Z_STREAM_END) {
                    m_betweenMembers = m_gzip;
                    m_ended = !m_gzip;
                    break;
                }
                if (status == Z_BUF_ERROR)
                    break;
                if (status != Z_OK) {
                    m_error = QString::fromLatin1(m_stream.msg ? m_stream.msg : "corrupt data");
                    return Result::Corrupt;
                }
            }
            at = input.size() - int(m_stream.avail_in);
            if (!m_betweenMembers)
                return Result::Going;
        }
        return Result::Going;
    }

    // Whether the compressed stream has come to its end: zlib tells so only
    // once the whole of it, a gzip trailer included, has been read. A body of
    // no byte at all is no stream, and after a gzip member bytes that begin
    // no other one are no part of the body.
    bool isComplete() const
    {
        if (!m_started)
            return m_held.isEmpty();
        if (m_betweenMembers)
            return m_held.isEmpty() || uchar(m_held.at(0)) != 0x1f;
        return m_ended;
    }

    QString errorString() const { return m_error; }

private:
    const bool m_gzip;
    z_stream m_stream{};
    // The last byte that arrived, when it alone cannot tell what follows.
    QByteArray m_held;
    QString m_error;
    bool m_started = false;
    bool m_betweenMembers = false;
    bool m_ended = false;
};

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
    // The body is handed out of m_body, where it was counted.
    open(QIODevice::ReadOnly);

    // The body is taken from the wrapped reply as soon as it is there, so
    // the read buffer never stalls a reader that waits for `finished`; it
    // bounds what Qt's network thread hands over while this thread is busy
    // elsewhere (a long frame): one byte past the limit is enough to know.
    applyReadBuffer();
    // A request with a body is started by Qt later, on this thread's event
    // loop: only then is there a transfer that the size can reach.
    QTimer::singleShot(0, this, &ODBoundedReply::applyReadBuffer);

    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        applyReadBuffer();
        takeMetaData();
        if (checkHeaders())
            emit metaDataChanged();
    });
    connect(reply, &QIODevice::readyRead, this, [this] { takeArrived(); });
    connect(reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError code) {
        takeMetaData();
        // Whatever came with the error is the reader's before it hears of it.
        if (takeArrived())
            passOnError(code);
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        takeMetaData();
        if (!checkHeaders() || !takeArrived() || !checkCompressedEnd())
            return;
        setFinished(true);
        emit finished();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        // The body is on its way: the transfer the size has to reach is there.
        if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            applyReadBuffer();
        emit uploadProgress(sent, total);
    });
    connect(reply, &QNetworkReply::redirected, this, &QNetworkReply::redirected);
    connect(this, &QNetworkReply::redirectAllowed, reply, &QNetworkReply::redirectAllowed);
    connect(reply, &QNetworkReply::encrypted, this, &QNetworkReply::encrypted);
    connect(reply, &QNetworkReply::sslErrors, this, &QNetworkReply::sslErrors);

    // A synchronous request has been answered before it is handed back: no
    // signal of it is left to come.
    if (reply->isFinished())
        takeOverFinished();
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
    return QNetworkReply::bytesAvailable() + (m_body.size() - m_bodyRead);
}

void ODBoundedReply::ignoreSslErrors()
{
    if (m_reply)
        m_reply->ignoreSslErrors();
}

qint64 ODBoundedReply::readData(char* data, qint64 maxSize)
{
    const qint64 read = qMin(maxSize, m_body.size() - m_bodyRead);
    if (read <= 0)
        return 0;
    memcpy(data, m_body.constData() + m_bodyRead, size_t(read));
    m_bodyRead += read;
    if (m_bodyRead == m_body.size()) {
        m_body.clear();
        m_bodyRead = 0;
    } else if (m_bodyRead > kInflateBlock && m_bodyRead > m_body.size() / 2) {
        // A reader that takes little at a time: what it has read goes, once
        // copying the rest costs less than what is freed.
        m_body.remove(0, int(m_bodyRead));
        m_bodyRead = 0;
    }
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
    for (const RawHeaderPair& header : m_reply->rawHeaderPairs()) {
        // An inflated body has neither the length nor the encoding the server named.
        if (m_inflater
            && (header.first.compare(kContentLength, Qt::CaseInsensitive) == 0
                || header.first.compare(kContentEncoding, Qt::CaseInsensitive) == 0))
            continue;
        setRawHeader(header.first, header.second);
    }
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
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status >= 300 && status < 400;
    // A redirect that Qt follows has its body skipped, never handed on, and
    // one that is not followed has what arrives counted as it comes.
    if (redirect || m_encodingChecked)
        return true;
    m_encodingChecked = true;
    const QByteArray encoding = m_reply->rawHeader(kContentEncoding).trimmed().toLower();
    // A caller that asked for an encoding of its own decodes it itself.
    const Coding coding = m_uncompressedAsked ? codingOf(encoding) : Coding::Identity;
    if (coding == Coding::Gzip || coding == Coding::Deflate) {
        m_inflater = std::make_unique<Inflater>(coding == Coding::Gzip);
        setRawHeader(kContentLength, QByteArray());
        setRawHeader(kContentEncoding, QByteArray());
        return true;
    }
    if (coding == Coding::Unreadable) {
        cutOff(QStringLiteral("the answer of %1 came compressed (%2) although it was asked for as it is: refused")
                   .arg(shownUrl(), QString::fromLatin1(encoding)));
        return false;
    }
    // A successful answer nobody reads is judged by what arrives alone.
    if (bodyUnneeded())
        return true;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > m_limit) {
        cutOff(QStringLiteral("the answer of %1 is larger than %2 bytes (%3): cut off")
                   .arg(shownUrl())
                   .arg(m_limit)
                   .arg(announced));
        return false;
    }
    return true;
}

bool ODBoundedReply::takeArrived()
{
    if (m_cut)
        return false;
    if (!m_reply || !m_reply->isOpen())
        return true;
    const QByteArray arrived = m_reply->readAll();
    if (arrived.isEmpty())
        return true;
    QByteArray taken = arrived;
    Inflater::Result inflated = Inflater::Result::Going;
    if (m_inflater) {
        taken.clear();
        inflated = m_inflater->inflate(arrived, taken, m_limit + 1 - m_arrived);
        m_compressedArrived += arrived.size();
    }
    m_arrived += taken.size();
    if (m_bodyRead == m_body.size()) {
        m_body = taken;
        m_bodyRead = 0;
    } else {
        m_body += taken;
    }
    if (inflated == Inflater::Result::Corrupt) {
        cutOff(QStringLiteral("the answer of %1 came compressed and cannot be inflated (%2): refused")
                   .arg(shownUrl(), m_inflater->errorString()),
               ProtocolFailure);
        return false;
    }
    if (!checkArrived())
        return false;
    if (!taken.isEmpty())
        emit readyRead();
    // The reader may have dropped or cut it while it read.
    return !m_cut;
}

bool ODBoundedReply::checkArrived()
{
    if (m_cut)
        return false;
    if (m_arrived > m_limit) {
        cutOff(QStringLiteral("the answer of %1 is larger than %2 bytes (%3): %4")
                   .arg(shownUrl())
                   .arg(m_limit)
                   .arg(m_arrived)
                   .arg(bodyUnneeded() ? QStringLiteral("read no further") : QStringLiteral("cut off")));
        return false;
    }
    if (m_inflater && m_compressedArrived > compressedLimitOf(m_limit)) {
        cutOff(QStringLiteral("the answer of %1 came compressed, %2 bytes of it, more than an answer within %3 bytes "
                              "takes: %4")
                   .arg(shownUrl())
                   .arg(m_compressedArrived)
                   .arg(m_limit)
                   .arg(bodyUnneeded() ? QStringLiteral("read no further") : QStringLiteral("cut off")));
        return false;
    }
    return true;
}

bool ODBoundedReply::checkCompressedEnd()
{
    if (m_cut)
        return false;
    // The framing (a length met, the last chunk, a closed connection) can
    // end the transfer in the middle of the compressed stream: what inflated
    // so far is only part of the answer.
    if (!m_inflater || m_inflater->isComplete())
        return true;
    // A transfer that failed on its way was not cut off here, and its reader
    // was told why once; the part of its body is withheld all the same.
    if (error() != NoError) {
        m_body.clear();
        m_bodyRead = 0;
        return true;
    }
    cutOff(QStringLiteral("the answer of %1 came compressed and ended before its compressed stream did: refused")
               .arg(shownUrl()),
           ProtocolFailure);
    return false;
}

void ODBoundedReply::applyReadBuffer()
{
    if (m_reply && !m_reply->isFinished())
        m_reply->setReadBufferSize(m_limit + 1);
}

bool ODBoundedReply::passOnError(NetworkError code)
{
    // An error status is an answer its reader reads, body and all: one whose
    // compressed body stopped short is refused before the status is told.
    if (namesAnErrorStatus(code) && !checkCompressedEnd())
        return false;
    // QML's XMLHttpRequest reads most 4xx as answers, status and body
    // included, but ends a 409 or 410 as a broken connection: status 0,
    // no body, and without a body not even its status is seen before.
    // Passed on as the code Qt gives any other 4xx, they are answers too.
    if ((code == ContentConflictError || code == ContentGoneError)
        && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        code = UnknownContentError;
    setError(code, m_reply->errorString());
    emit errorOccurred(code);
    return true;
}

void ODBoundedReply::takeOverFinished()
{
    takeMetaData();
    if (!checkHeaders() || !takeArrived())
        return;
    if (m_reply->error() != NoError && !passOnError(m_reply->error()))
        return;
    if (!checkCompressedEnd())
        return;
    setFinished(true);
}

void ODBoundedReply::cutOff(const QString& reason, NetworkError code)
{
    m_cut = true;
    const bool fails = !bodyUnneeded();
    // What the wrapped reply reports from here on is no news to the reader.
    m_reply->disconnect(this);
    // One that told of an error is over or about to be: Qt refuses to fail it twice.
    if (m_reply->error() == NoError)
        m_reply->abort();
    if (fails) {
        m_body.clear();
        m_bodyRead = 0;
    } else {
        // Read up to the limit, and no further.
        const qint64 past = m_arrived - m_limit;
        if (past > 0)
            m_body.chop(int(qMin<qint64>(past, m_body.size() - m_bodyRead)));
    }
    setFinished(true);
    // A reply that failed already keeps its reason: its reader was told once.
    if (error() == NoError) {
        if (fails) {
            setError(code, reason);
            emit errorOccurred(code);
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
