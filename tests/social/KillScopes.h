#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

// The ids the kill test's child uses for storage directory n, so the test can open the same scope.
inline QString killProfileId(int n)
{
    static const QUuid space(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(space, QString::number(n)).toString(QUuid::WithoutBraces);
}

inline QString killPetId()
{
    return QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

// A service other than the official one: a client over it is never configured and sends nothing, but
// makes its scope and writes its files all the same.
inline QUrl killOfflineEndpoint()
{
    return QUrl(QStringLiteral("https://127.0.0.3:9"));
}

// The account whose cache the save child writes.
inline QString killAccountId()
{
    return QStringLiteral("11111111-2222-4333-8444-555555555555");
}
