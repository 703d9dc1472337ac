/*
 * Builds JSON fixtures from fixed literals and a small integer, with no clock or random source, so
 * the same number gives the same record on each run. uuidFor turns a kind and a number into an id,
 * and the record builders give their own ids separate kinds so that equal numbers don't collide
 * across record types. many turns a builder into an array by counting up from 0.
 */
#pragma once

// Valid records of an account document and of a sync reply, for the account own; numbered so that
// every id is distinct and reproducible.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace SocialRecords {

// Same text as killAccountId() in KillScopes.h.
const QString own = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString peer = QStringLiteral("99999999-2222-4333-8444-555555555555");
// A damaged file left in place: the account stops writing.
const QString damagedText = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");
// A damaged file moved aside: the account writes afresh.
const QString movedAsideText = QStringLiteral("本机账号记录损坏，已另存原文件并重新开始");

inline QString uuidFor(int kind, int n)
{
    // Both numbers are zero-padded hex, so uuidFor(8, 26) is 00000008-0000-4000-8000-00000000001a.
    return QStringLiteral("%1-0000-4000-8000-%2").arg(kind, 8, 16, QLatin1Char('0')).arg(n, 12, 16, QLatin1Char('0'));
}

inline QJsonObject profileOf(const QString &id)
{
    // The pet id doesn't depend on id, so own and peer share it, and it matches senderPetID in
    // message and performance.
    return { { "id", id }, { "petID", uuidFor(7, 1) }, { "name", "塔" }, { "friendCode", "0123456789ABCDEF" },
             { "characterID", "vopa" }, { "appearance", "default" } };
}

inline QJsonObject message(int n)
{
    // conversationID ignores n, which puts all messages in one conversation. readAt falls between
    // acceptance and display expiry.
    return { { "version", 1 }, { "id", uuidFor(1, n) }, { "clientID", uuidFor(2, n) }, { "conversationID", uuidFor(3, 0) },
             { "senderID", peer }, { "recipientID", own }, { "senderPetID", uuidFor(7, 1) }, { "senderName", "友" },
             { "characterID", "vopa" }, { "appearance", "default" }, { "body", "你好" }, { "replyTo", QJsonValue::Null },
             { "acceptedAt", 1000 }, { "displayExpiresAt", 2000 }, { "readAt", 1500 } };
}

inline QJsonObject performance(int n)
{
    return { { "version", 1 }, { "id", uuidFor(4, n) }, { "clientID", uuidFor(5, n) }, { "senderID", peer },
             { "recipientID", own }, { "senderPetID", uuidFor(7, 1) }, { "senderName", "友" }, { "characterID", "vopa" },
             { "appearance", "default" }, { "action", "dance_pemri" }, { "acceptedAt", 1000 }, { "displayExpiresAt", 2000 },
             { "result", "completed" } };
}

inline QJsonObject activity(int n)
{
    // Caught midway: scheduled, with only the initiator ready and neither side started.
    return { { "version", 1 }, { "id", uuidFor(6, n) }, { "initiator", profileOf(own) }, { "recipient", profileOf(peer) },
             { "action", "dance_pemri" }, { "durationMS", 12375 }, { "status", "scheduled" }, { "revision", 1 },
             { "createdAt", 1000 }, { "expiresAt", 2000 }, { "startAt", 1500 }, { "localDevice", true },
             { "initiatorReady", true }, { "recipientReady", false }, { "initiatorStarted", false },
             { "recipientStarted", false }, { "initiatorDone", false }, { "recipientDone", false } };
}

// An accepted friend who allows everything, both ways.
inline QJsonObject friendRecord(const QString &id)
{
    // Friends differ only in their profile's id; name and friendCode repeat.
    return { { "profile", profileOf(id) }, { "status", "accepted" }, { "requestedBy", own }, { "version", 1 },
             { "receiveText", true }, { "desktop", true }, { "canSend", true }, { "receiveActions", true },
             { "canSendActions", true }, { "receiveInvites", true }, { "canInvite", true } };
}

inline QJsonObject operation(int n)
{
    // Odd numbers give a read of message(0), even ones a send to peer, so many(3, operation)
    // yields send, read, send.
    if (n % 2)
        return { { "id", uuidFor(8, n) }, { "ownerID", own }, { "kind", "read" }, { "createdAt", 1000 }, { "messageID", uuidFor(1, 0) } };
    return { { "id", uuidFor(8, n) }, { "ownerID", own }, { "kind", "send" }, { "createdAt", 1000 }, { "recipientID", peer },
             { "body", "在吗" }, { "failure", "" } };
}

inline QJsonArray many(int count, const std::function<QJsonValue(int)> &make)
{
    QJsonArray list;
    // A count of zero or less leaves the array empty.
    for (int i = 0; i < count; ++i)
        list.append(make(i));
    return list;
}

} // namespace SocialRecords
