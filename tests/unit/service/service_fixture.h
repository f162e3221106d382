/*
 * Gives each test a fresh agent state around a fake service process that the whole suite shares.
 * The process starts once per suite; before each test its outcomes and request record are reset,
 * new stores are made in a new temporary directory, and a newly issued token is stored. Because
 * the process outlives a single test, requests it still holds are released both before and after
 * each one. A test that needs another server calls useServiceUrl, which replaces the address set
 * during setup.
 */
#pragma once

// A data directory with a mapping store and a security manager holding a
// token issued by the real fake Quarvel service, which the configuration
// names as the service URL.

#include "clock.h"
#include "connect_proof.h"
#include "fake_quarvel_process.h"
#include "legacy_keychain.h"
#include "mapping_store.h"
#include "qt_test_app.h"
#include "security_manager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Lets GoogleTest show a QString as quoted text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

class ServiceFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qtTestApp();
        s_fake = new FakeQuarvelProcess;
        ASSERT_TRUE(s_fake->start()) << s_fake->output().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_fake;
        s_fake = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(s_fake, nullptr);
        ASSERT_TRUE(dir.isValid());
        // Whatever an earlier test left waiting is answered and forgotten.
        s_fake->release(QStringLiteral("auto"));
        ASSERT_TRUE(s_fake->setOutcomes(QJsonObject{{QStringLiteral("labelTypes"), QStringLiteral("auto")},
                                                    {QStringLiteral("pairing"), QStringLiteral("auto")}}));
        // Cleared after the release and the new outcomes, so apiRequestCount() starts from zero in
        // the test body.
        ASSERT_TRUE(s_fake->clearRequests());

        store = std::make_unique<MappingStore>(dir.path(), clock);
        security = std::make_unique<SecurityManager>(dir.path(), false, keychain, clock);
        const auto issued = s_fake->issueToken();
        ASSERT_TRUE(issued);
        token = issued->token;
        security->storeToken(token);
        // Reading the token back makes a storage failure show up here and not as a puzzling
        // failure later in the test.
        ASSERT_EQ(security->readToken(), token);
        useServiceUrl(s_fake->baseUrl());
    }

    void TearDown() override
    {
        if (s_fake)
            s_fake->release(QStringLiteral("auto"));
    }

    FakeQuarvelProcess& fake() { return *s_fake; }

    void useServiceUrl(const QString& url)
    {
        store->update([&](AgentConfig& config) { config.serverUrlOverride = url; });
    }

    // A browser pass issued with a grant the service computed.
    QString livePass()
    {
        // The same nonce has to go into the grant and into issuePass, since the grant is computed
        // over it.
        const QString nonce = ConnectProof::randomHex(32);
        const auto grant = fake().grant(nonce, token);
        // EXPECT is used because ASSERT would need a void function. After a failure the helper
        // carries on with an empty grant and returns an empty string.
        EXPECT_TRUE(grant);
        const auto pass = security->issuePass(nonce, grant.value_or(QString()));
        EXPECT_TRUE(std::holds_alternative<QString>(pass));
        return std::holds_alternative<QString>(pass) ? std::get<QString>(pass) : QString();
    }

    // Whether a pass is still held, whatever the rejection flag says.
    bool passIsHeld(const QString& pass)
    {
        // The flag is cleared only for the check and then put back, so a test can ask about a pass
        // in the rejected state without changing that state.
        const bool rejected = security->pairingRejected();
        security->setPairingRejected(false);
        const bool held = security->validatePrintBearer(pass);
        security->setPairingRejected(rejected);
        return held;
    }

    QByteArray configBytes() const
    {
        QFile file(store->configPath());
        // A missing or unreadable file gives the same empty result as an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    qsizetype apiRequestCount() { return fake().requests().size(); }

    // A loopback URL where nothing listens.
    static QString unreachableUrl()
    {
        // The system picks a free port, and closing the probe at once leaves that port without a
        // listener.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    static inline FakeQuarvelProcess* s_fake = nullptr;

    // The directory, clock and keychain come before the store and the security manager built from
    // them. Members are destroyed in reverse order, so these three go last.
    QTemporaryDir dir;
    ManualClock clock;
    NoLegacyKeychain keychain;
    std::unique_ptr<MappingStore> store;
    std::unique_ptr<SecurityManager> security;
    QString token;
};
