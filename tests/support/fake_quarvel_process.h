#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// The real fake-quarvel binary on a free loopback port, and blocking calls
// to its test and control API. The calls do not run the Qt event loop, so a
// request of the code under test stays in flight while a test talks to the
// service.
class FakeQuarvelProcess {
public:
    struct Reply {
        int status = 0; // 0: no answer
        QByteArray body;
        QJsonObject object() const;
        QJsonArray array() const;
    };
    struct IssuedToken {
        QString token;
        QString keyId;
    };

    explicit FakeQuarvelProcess(QStringList extraArguments = {});
    ~FakeQuarvelProcess();
    FakeQuarvelProcess(const FakeQuarvelProcess&) = delete;
    FakeQuarvelProcess& operator=(const FakeQuarvelProcess&) = delete;

    // Starts it and waits for its "listening on" line.
    bool start(int timeoutMs = 10000);
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    QString baseUrl() const;
    QString output();

    Reply call(const QByteArray& method, const QString& path, const QByteArray& body = {}, int timeoutMs = 5000);

    std::optional<IssuedToken> issueToken();
    // The grant for a nonce; the token defaults to the last issued one.
    std::optional<QString> grant(const QString& nonce, const std::optional<QString>& token = std::nullopt);
    bool revoke(const QString& token);

    // Outcomes: "auto", a status such as 200, "hang", "badbody", "redirect".
    bool setOutcomes(const QJsonObject& outcomes);
    bool setLabelTypesOutcome(const QJsonValue& outcome);
    bool setPairingOutcome(const QJsonValue& outcome);
    bool setLabelTypeRows(const QJsonArray& rows);
    // Answers every held ("hang") request with `outcome`; returns how many
    // were still waiting, -1 on failure.
    int release(const QJsonValue& outcome);
    // Every /api/lumetra/* request received: {method, path, authorization, accept}.
    QJsonArray requests();
    bool clearRequests();

private:
    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
};
