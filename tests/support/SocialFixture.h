#pragma once

// What the social tests that talk to the local fake share: one fake for the whole program, and per
// test a service that knows one registered account, a fresh storage root and a client over an
// in-memory credential store. A test class derives from QObject and this, and calls startFake from
// initTestCase, freshAccount from init and dropClient from cleanup.

#include "SocialClient.h"
#include "SocialClientState.h"

#include "MemoryCredentialStore.h"
#include "SocialFake.h"
#include "TempRoot.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace TestSupport {

class SocialFixture {
protected:
    static inline const QString profileId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    static inline const QString petId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    static inline const QString email = QStringLiteral("user@example.com");
    // The profile id of email's account on the fake.
    static inline const QString accountId = QStringLiteral("11111111-2222-4333-8444-555555555555");
    static inline const QString connectedText = QStringLiteral("已连接 · 消息保留30天");

    SocialFake m_fake;
    std::unique_ptr<TempRoot> m_root;
    std::shared_ptr<MemoryCredentialStore> m_store;
    std::unique_ptr<PetSocial::SocialClient> m_client;

    PetSocial::SocialClient::State &state() { return m_client->state(); }

    void startFake() { QVERIFY(m_fake.start()); }

    // The service back to its first state with one registered account.
    void freshService()
    {
        QVERIFY(m_fake.reset());
        m_fake.control("/control/account", { { "email", email }, { "name", "小塔" }, { "id", accountId } });
    }

    // A fresh service, and a client of its own over an empty store.
    void freshAccount()
    {
        freshService();
        m_root = std::make_unique<TempRoot>();
        makeClient();
    }

    // A client over the stored blob, its credential read finished unless the store holds reads.
    void makeClient(const QByteArray &stored = {}, bool hold = false)
    {
        m_client.reset();
        m_store = std::make_shared<MemoryCredentialStore>();
        m_store->setBlob(stored);
        if (hold)
            m_store->hold();
        m_client = std::make_unique<PetSocial::SocialClient>(m_root->path(), profileId, petId, m_fake.url(), nullptr,
                                                             m_store);
        QVERIFY(m_client->configured());
        if (!hold)
            QTRY_VERIFY(!m_client->restoringCredentials());
    }

    // Another installation: a storage root and a client of its own.
    struct Installation {
        TempRoot root;
        std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
        std::unique_ptr<PetSocial::SocialClient> client;
    };
    std::unique_ptr<Installation> installation()
    {
        auto made = std::make_unique<Installation>();
        made->client = std::make_unique<PetSocial::SocialClient>(made->root.path(), profileId, petId, m_fake.url(),
                                                                 nullptr, made->store);
        return made;
    }

    void dropClient()
    {
        if (m_store)
            m_store->release();
        m_client.reset();
        m_root.reset();
    }

    QString mailedCode(const QString &address)
    {
        return m_fake.control("/control/mailbox", { { "email", address } }).value("code").toString();
    }

    // Signs client in as address (registered beforehand) and waits for its first cycle to end.
    void signIn(PetSocial::SocialClient &client, const QString &address)
    {
        QTRY_VERIFY(!client.restoringCredentials());
        client.requestCode(address);
        QTRY_VERIFY_WITH_TIMEOUT(!client.emailChallenge().isEmpty(), 20000);
        client.verifyCode(mailedCode(address.toLower()));
        QTRY_COMPARE_WITH_TIMEOUT(client.status(), connectedText, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!client.state().refreshBusy, 20000);
    }

    // One refresh cycle of client, and whatever it sent on its way (claims) answered.
    void cycle(PetSocial::SocialClient &client)
    {
        client.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!client.state().refreshBusy, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(client.state().inFlight.isEmpty(), 20000);
    }

    static QJsonObject bodyOf(const QJsonObject &entry)
    {
        return QJsonDocument::fromJson(entry.value("body").toString().toUtf8()).object();
    }
};

} // namespace TestSupport
