#pragma once

#include <QNetworkReply>
#include <QPointer>

class QNetworkRequest;

// A reply that hands its reader at most `limit` bytes of the body of another
// reply. Every byte is counted as it arrives, whatever the pace of the
// server or of the reader; one past the limit (or a Content-Length that
// announces it) cuts the transfer off: the reason is logged, the reply ends
// with OperationCanceledError and that reason as its error text (unless it
// had failed already: the first reason stays), and what was read so far is
// all the reader ever gets. Answers that have no body (to a HEAD; 1xx, 204,
// 304) are not judged by the length they announce, nor is a redirect's; the
// bytes that do arrive are counted all the same.
//
// Qt inflates a gzip or deflate body on its network thread, a whole received
// block at a time and with no limit, before any reader sees it: a small
// compressed answer can so become gigabytes. Requests whose replies are bound
// therefore ask for the body as it is (askUncompressed); an answer that comes
// compressed all the same is refused, rather than handed on as bytes no
// caller can read.
//
// Some readers want only the status of a successful answer (an upload's):
// with SuccessBody::Unneeded a 2xx answer past the limit, or compressed, is
// not a failure; reading stops at the limit and the reply ends without error.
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
    void takeMetaData();
    bool checkHeaders();
    bool checkArrived();
    void cutOff(const QString& reason);
    bool noBodyFollows() const;
    bool bodyUnneeded() const;
    QString shownUrl() const;

    QPointer<QNetworkReply> m_reply;
    const qint64 m_limit;
    const SuccessBody m_successBody;
    qint64 m_delivered = 0;
    bool m_cut = false;
    bool m_uncompressedAsked = false;
};
