// libFuzzer target for the parser of older releases' configuration files.
#include "FuzzOracle.h"
#include "LegacyShortcuts.h"
#include "ShortcutStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

// Accepts just the 8-4-4-4-12 form in lower case. The length test comes first, so at(i) stays in
// range and an empty id is refused at once. Version and variant digits are not looked at.
bool isLowerUuid(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // A dash position must hold a dash, and any other position must hold 0-9 or a-f, so a
        // misplaced dash fails just as an upper-case A does.
        if (dash ? c != QLatin1Char('-') : !((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// The payload written back as a share file: the form the parser must read as the same payload.
QByteArray asSharePackage(const QJsonObject &payload)
{
    QJsonArray items;
    // Items are rebuilt member by member because the share form uses other names: color becomes
    // tagColor and group becomes groupID.
    for (const QJsonValue &value : payload.value(QLatin1String("items")).toArray()) {
        const QJsonObject item = value.toObject();
        QJsonObject share{{QStringLiteral("id"), item.value(QLatin1String("id"))},
                          {QStringLiteral("kind"), item.value(QLatin1String("kind"))},
                          {QStringLiteral("name"), item.value(QLatin1String("name"))},
                          {QStringLiteral("pinned"), item.value(QLatin1String("pinned"))},
                          {QStringLiteral("tagColor"), item.value(QLatin1String("color"))}};
        if (item.value(QLatin1String("kind")).toString() == QLatin1String("website"))
            share.insert(QStringLiteral("website"), item.value(QLatin1String("website")));
        // An empty group means the item is in no group; the share form then leaves groupID out
        // instead of writing an empty one.
        if (!item.value(QLatin1String("group")).toString().isEmpty())
            share.insert(QStringLiteral("groupID"), item.value(QLatin1String("group")));
        items.append(share);
    }
    const QJsonObject shortcuts{{QStringLiteral("items"), items}, {QStringLiteral("groups"), payload.value(QLatin1String("groups"))}};
    // Id and creation time are constants, so equal payloads give equal bytes and a failing input
    // fails the same way again.
    const QJsonObject root{{QStringLiteral("format"), QStringLiteral("pet-tamsel.configuration")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("id"), QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100")},
                           {QStringLiteral("createdAt"), 0},
                           {QStringLiteral("purpose"), QStringLiteral("share")},
                           {QStringLiteral("portable"), QJsonObject{{QStringLiteral("shortcuts"), shortcuts}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void checkPayload(const QJsonObject &payload)
{
    // Three members in total plus the three names present means there is no fourth, unexpected
    // member.
    expect(payload.size() == 3 && payload.contains(QLatin1String("schemaVersion")) && payload.contains(QLatin1String("items"))
               && payload.contains(QLatin1String("groups")),
           "payload members");
    expect(ShortcutStore::validateBackupDocument(payload), "payload refused by the store's check");
    const QJsonArray items = payload.value(QLatin1String("items")).toArray();
    const QJsonArray groups = payload.value(QLatin1String("groups")).toArray();
    expect(items.size() <= 200 && groups.size() <= 20, "payload over the limits");
    // Groups without items, or items without groups, are still a payload; only both being empty is
    // refused.
    expect(!items.isEmpty() || !groups.isEmpty(), "empty payload");
    // Group ids are collected before the items are walked, because each item's group is looked up
    // in this set.
    QSet<QString> groupIds;
    for (const QJsonValue &group : groups) {
        const QString id = group.toObject().value(QLatin1String("id")).toString();
        expect(isLowerUuid(id), "group id not lower-case", id);
        groupIds.insert(id);
    }
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        expect(isLowerUuid(item.value(QLatin1String("id")).toString()), "item id not lower-case");
        const QString group = item.value(QLatin1String("group")).toString();
        expect(group.isEmpty() || groupIds.contains(group), "item in a missing group", group);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // This makes a copy of the input, which QByteArray ends with a zero byte that the fuzzer's
    // buffer need not have.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const LegacyShortcuts::ParseResult result = LegacyShortcuts::parse(bytes);

    // Both empty or both filled make the two sides equal and fail; success has only a payload,
    // failure only an error.
    expect(result.payload.isEmpty() != result.error.isEmpty(), "exactly one of payload and error");
    // The position in the error table stands for the error's number. An error at 0 or 1 needs an
    // empty format, while an error at 2 with an empty format compares true with false and fails.
    const qsizetype mark = LegacyShortcuts::errorTexts().indexOf(result.error);
    if (!result.error.isEmpty())
        expect(mark >= 0, "unknown error text", result.error);
    expect(result.format.isEmpty() == (mark == 0 || mark == 1), "format empty exactly for E1 and E2", result.format);

    // A second run over the same bytes would show state kept from one call to the next.
    const LegacyShortcuts::ParseResult again = LegacyShortcuts::parse(bytes);
    expect(again.payload == result.payload && again.error == result.error && again.format == result.format,
           "same bytes, different result");

    if (!result.payload.isEmpty()) {
        checkPayload(result.payload);
        const LegacyShortcuts::ParseResult back = LegacyShortcuts::parse(asSharePackage(result.payload));
        // Only the payload is compared: the input may have been in another form than the share
        // file, so its format label can differ.
        expect(back.payload == result.payload, "share form does not parse back", back.error);
    }
    return 0;
}
