/*
 * Checks the ids, tokens, profiles, texts and numbers the social client handles, and turns error
 * codes into the sentences shown as its status. The checks on JSON values test the type first and
 * answer false for a wrong one instead of converting it. Text lengths are counted in code points,
 * not UTF-16 units, both when a limit is tested and when a code is cut. The only shared data are a
 * table and two patterns, built on first use and then just read, so the functions can be called in
 * any order.
 */
#include "SocialRules.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace PetSocial {

namespace {

// Looked up by exact, case-sensitive code. A code without an entry still gets a sentence from
// errorMessage, so a new service error needs no change here to be shown.
const QHash<QString, QString> &errorTexts()
{
    static const QHash<QString, QString> texts = {
        { QStringLiteral("fresh_login_required"), QStringLiteral("删除账号前请退出并重新验证邮箱，验证后5分钟内再操作") },
        { QStringLiteral("invalid_code"), QStringLiteral("验证码无效或已过期") },
        { QStringLiteral("email"), QStringLiteral("请输入有效邮箱") },
        { QStringLiteral("registration_closed"), QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码") },
        { QStringLiteral("rate_limited"), QStringLiteral("请求较频繁，请稍后重试") },
        { QStringLiteral("unauthorized"), QStringLiteral("登录已失效，请重新验证邮箱") },
        { QStringLiteral("not_authorized"), QStringLiteral("好友关系或捎话授权已变更") },
        { QStringLiteral("action_not_authorized"), QStringLiteral("对方尚未允许动作展示") },
        { QStringLiteral("activity_not_authorized"), QStringLiteral("对方尚未允许共同活动邀请") },
        { QStringLiteral("storage"), QStringLiteral("本机记录无法保存，操作未加入队列") },
        { QStringLiteral("credential_store"), QStringLiteral("系统安全存储不可用，未保存登录凭据") },
        { QStringLiteral("activity_latency"), QStringLiteral("连接延迟过大，本次共同活动已结束") },
        { QStringLiteral("send_expired"), QStringLiteral("待发送消息已超过24小时") },
        { QStringLiteral("action_expired"), QStringLiteral("舞蹈已超过两分钟，不再补发") },
        { QStringLiteral("protocol"), QStringLiteral("服务数据不符合当前协议") },
        { QStringLiteral("unavailable"), QStringLiteral("暂未连接，消息与待处理记录保留在本机") },
        { QStringLiteral("friend_unavailable"), QStringLiteral("好友码无效或当前不能添加") },
        { QStringLiteral("not_configured"), QStringLiteral("好友服务配置不可用，离线桌宠仍可使用") },
        { QStringLiteral("sign_out_first"), QStringLiteral("请先退出当前账号") },
        { QStringLiteral("queue_full"), QStringLiteral("待处理队列已满") },
        { QStringLiteral("invalid_input"), QStringLiteral("输入内容无效或超过限制") },
        { QStringLiteral("email_not_configured"), QStringLiteral("邮件服务尚未配置") },
        { QStringLiteral("mail_unavailable"), QStringLiteral("邮件发送失败，请稍后重试") },
    };
    return texts;
}

// The same form sha256Hex produces: 64 lower-case hex digits.
const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return pattern;
}

// Upper case only, unlike the pattern for typed codes, because this one judges codes inside a
// profile.
const QRegularExpression &friendCodePattern()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-F0-9]{16}")));
    return pattern;
}

} // namespace

// Never returns an empty string, not even for an empty code. The outbox relies on that: it stores
// this text as a record's failure, and an empty failure would mean still pending.
QString errorMessage(const QString &code)
{
    const auto found = errorTexts().constFind(code);
    if (found != errorTexts().constEnd())
        return *found;
    // Cut by code points, so a character beyond the BMP is kept whole or left out, never halved.
    qsizetype end = 0;
    // With 79 plain letters followed by an emoji, the last round adds 2, so end is 81 and both
    // halves of the emoji stay.
    for (int kept = 0; kept < 80 && end < code.size(); ++kept)
        end += code.at(end).isHighSurrogate() && end + 1 < code.size() && code.at(end + 1).isLowSurrogate() ? 2 : 1;
    return QStringLiteral("操作未完成（%1）").arg(code.left(end));
}

// Checks the shape 8-4-4-4-12 and the lower case, not the version or variant digits. Upper case is
// refused because ids are compared elsewhere as plain strings.
bool isLowerUuid(const QString &text)
{
    // The same as the pattern, without a regular expression: a sync reply checks thousands.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

bool validToken(const QString &text)
{
    return tokenPattern().match(text).hasMatch();
}

// Empty text and text holding a NUL are refused whatever the limit. The limit itself is allowed:
// with 40, forty emoji pass although they take 80 UTF-16 units, and a forty-first fails.
bool boundedText(const QJsonValue &value, int maxCodePoints)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.isEmpty() || text.contains(QChar(u'\0')))
        return false;
    // Code points: a surrogate pair counts once (an unpaired surrogate counts as one, as toUcs4 does).
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        // Stops at the first code point too many, so the rest of an overlong text is not walked.
        if (++count > maxCodePoints)
            return false;
    }
    return true;
}

// Every field is required: a missing one reads as undefined, which is not a string and fails its
// test. One bad field refuses the whole profile.
bool validProfile(const QJsonObject &profile)
{
    const QJsonValue id = profile.value(QLatin1String("id"));
    const QJsonValue petId = profile.value(QLatin1String("petID"));
    const QJsonValue friendCode = profile.value(QLatin1String("friendCode"));
    return id.isString() && isLowerUuid(id.toString())
        && petId.isString() && isLowerUuid(petId.toString())
        && boundedText(profile.value(QLatin1String("name")), 40)
        && friendCode.isString() && friendCodePattern().match(friendCode.toString()).hasMatch()
        && profile.value(QLatin1String("characterID")) == QJsonValue(QStringLiteral("vopa"))
        && boundedText(profile.value(QLatin1String("appearance")), 100);
}

bool nonNegativeInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The upper bound is 2^53 - 1, up to which a double holds every integer exactly. 3 passes, 3.5
    // fails because its floor is 3, and the string "3" was already refused above.
    return std::isfinite(number) && number >= 0 && number <= 9007199254740991.0 && std::floor(number) == number;
}

// Missing and null both count as not given. A value that is given must still pass, so -1 or a
// string is refused.
bool optionalInteger(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull() || nonNegativeInteger(value);
}

// Hashes the UTF-8 bytes, so the result does not depend on how QString stores the text.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Without braces the text has the 36 characters isLowerUuid expects; the default format would have
// 38.
QString newLowerUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace PetSocial
