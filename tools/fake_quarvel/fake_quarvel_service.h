#pragma once

#include <QHttpServer>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;

// How one of the two service API endpoints answers.
struct FakeOutcome {
    enum class Kind {
        automatic, // 200 for an issued, unrevoked bearer token, else 401
        status,    // that status, whoever asks
        hang,      // never answers (until /control/release)
        badBody,   // 200 with {"nope":1}
        redirect,  // 302 to plain http on another host
    };
    Kind kind = Kind::automatic;
    int status = 200;

    // "auto", an integer status 100..599, "hang", "badbody" or "redirect".
    static std::optional<FakeOutcome> fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

// A stand-in for the Quarvel service: issues pairing tokens, computes key
// ids and grants, answers the agent's two API requests as the test chose,
// and records what the agent sent. Optionally serves a folder at "/".
class FakeQuarvelService : public QObject {
    Q_OBJECT
public:
    explicit FakeQuarvelService(QString staticDirectory = {}, QObject* parent = nullptr);
    ~FakeQuarvelService() override;

    // Listens on 127.0.0.1; 0 picks a free port. Returns the port, 0 on
    // failure.
    quint16 listen(quint16 port);

private:
    enum class Endpoint { labelTypes, pairing };
    struct HeldRequest {
        Endpoint endpoint;
        QString bearer;
        QPointer<QTcpSocket> socket;
        std::unique_ptr<QHttpServerResponder> responder;
    };

    void dispatch(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void serviceApi(Endpoint endpoint, const QHttpServerRequest& request, QHttpServerResponder& responder);
    void answer(Endpoint endpoint, const FakeOutcome& outcome, const QString& bearer, QHttpServerResponder& responder);
    void issueToken(QHttpServerResponder& responder);
    void makeGrant(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void revoke(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void controlOutcome(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void controlRelease(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void serveStatic(const QHttpServerRequest& request, QHttpServerResponder& responder);
    bool isRecognised(const QString& token) const;

    QHttpServer m_server;
    QString m_staticDirectory;
    FakeOutcome m_labelTypesOutcome;
    FakeOutcome m_pairingOutcome;
    QJsonArray m_labelTypeRows;
    QSet<QString> m_issued;
    QSet<QString> m_revoked;
    QString m_lastIssued;
    QJsonArray m_requests;
    std::vector<HeldRequest> m_held;
};
