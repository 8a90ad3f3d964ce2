#pragma once

#include <QNetworkReply>
#include <QPointer>

#include <memory>

class QNetworkRequest;

// A reply that hands its reader at most `limit` bytes of the body of another
// reply. The body is taken from the wrapped reply as it arrives, whatever the
// reader's pace (one that reads only at `finished`, as a QML Image does,
// included), and counted; one past the limit (or a Content-Length that
// announces it) cuts the transfer off: the reason is logged, the reply ends
// with OperationCanceledError and that reason as its error text (unless it
// had failed already: the first reason stays), and the reader gets nothing
// more. Answers that have no body (to a HEAD; 1xx, 204, 304) are not judged by
// the length they announce, nor is a redirect's; the bytes that do arrive are
// counted all the same.
//
// Qt inflates a gzip or deflate body on its network thread, a whole received
// block at a time and with no limit, before any reader sees it: a small
// compressed answer can so become gigabytes. Requests whose replies are bound
// therefore ask for the body as it is (askUncompressed). A gzip or deflate
// answer that comes all the same is inflated here, never more than one byte
// past the limit, and the inflated bytes are the ones counted; so are the
// compressed ones, against the most that a body within the limit takes
// compressed, lest one that inflates to nothing go on for good. A coding is
// named by its token, whatever parameters follow it ("gzip;q=1"). A label
// that names no compression ("none", a charset) is taken as identity, and a
// compression that cannot be read here is refused rather than handed on as
// bytes no caller can read. A compressed body that does not inflate (a bad
// check, a broken stream), or whose stream has not come to its end when the
// transfer does, ends the reply with ProtocolFailure instead.
//
// Some readers want only the status of a successful answer (an upload's):
// with SuccessBody::Unneeded a 2xx answer past the limit, or compressed in a
// way that cannot be read, is not a failure; reading stops at the limit and
// the reply ends without error.
//
// A wrapped reply that had finished already (a synchronous request) is taken
// over as it stands: its reader finds it finished, with its status, body and
// error, as it would find Qt's own.
//
// The wrapped reply stays where its manager put it; it is stopped and deleted
// with the bounded one, and takes along the request body that was left to the
// bounded one to keep. Headers, attributes, errors and progress are passed on.
class ODBoundedReply : public QNetworkReply
{
    Q_OBJECT

public:
    enum class SuccessBody {
        Needed,   // past the limit, or compressed, it fails the reply
        Unneeded, // the 2xx status is what counts: reading stops, no failure
    };

    ODBoundedReply(QNetworkReply* reply, qint64 limit, QObject* parent = nullptr,
                   SuccessBody successBody = SuccessBody::Needed);
    ~ODBoundedReply() override;

    // Sets "Accept-Encoding: identity" unless the request names an encoding
    // of its own (its caller then decodes, and the limit counts the bytes as
    // they came).
    static void askUncompressed(QNetworkRequest& request);

    qint64 limit() const;
    // Whether it ended because of the limit or of a compressed answer; its
    // errorString() then says which (unless it had failed before). A 2xx
    // answer whose body is unneeded ends so without error.
    bool wasCutOff() const;

    void abort() override;
    void close() override;
    bool isSequential() const override;
    qint64 bytesAvailable() const override;

public slots:
    void ignoreSslErrors() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    void sslConfigurationImplementation(QSslConfiguration& configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration& configuration) override;
    void ignoreSslErrorsImplementation(const QList<QSslError>& errors) override;

private:
    class Inflater;

    void takeMetaData();
    bool checkHeaders();
    // Takes what the wrapped reply holds into the body, inflated if it came
    // compressed; false once the reply was cut off.
    bool takeArrived();
    bool checkArrived();
    // At the end of the transfer: false, and the reply cut off, when a
    // compressed body stopped short of the end of its stream (a transfer
    // that failed already only has its body withheld).
    bool checkCompressedEnd();
    void applyReadBuffer();
    // False, and the reply cut off, when the error tells of a status whose
    // compressed body stopped short of its end.
    bool passOnError(QNetworkReply::NetworkError code);
    void takeOverFinished();
    void cutOff(const QString& reason, NetworkError code = OperationCanceledError);
    bool noBodyFollows() const;
    bool bodyUnneeded() const;
    QString shownUrl() const;

    QPointer<QNetworkReply> m_reply;
    const qint64 m_limit;
    const SuccessBody m_successBody;
    // What arrived and is not read yet, from m_bodyRead on.
    QByteArray m_body;
    qint64 m_bodyRead = 0;
    // Every byte of the body that arrived (inflated), read or not.
    qint64 m_arrived = 0;
    // The bytes of a compressed body as they came, inflated or not.
    qint64 m_compressedArrived = 0;
    std::unique_ptr<Inflater> m_inflater;
    bool m_encodingChecked = false;
    bool m_cut = false;
    bool m_uncompressedAsked = false;
};
