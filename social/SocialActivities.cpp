// SocialClient: shared activities, the dance two friends' pets perform at the same moment.
#include "SocialClientState.h"

namespace PetSocial {

void SocialClient::stopActivity(const QString &activityId)
{
    State &s = *m_state;
    const QString id = activityId.isEmpty() ? s.localActivityId : activityId;
    if (id.isEmpty() || State::findById(s.activities, QStringLiteral("id"), id).isEmpty())
        return;
    s.endActivity(QStringLiteral("cancel"), QStringLiteral("user"), id);
}

void SocialClient::declineActivity(const QString &activityId)
{
    State &s = *m_state;
    const QJsonObject activity = State::findById(s.activities, QStringLiteral("id"), activityId);
    if (activity.isEmpty() || activity.value(QLatin1String("status")).toString() != QLatin1String("invited")
        || activity.value(QLatin1String("recipient")).toObject().value(QLatin1String("id")).toString() != s.accountId())
        return;
    s.endActivity(QStringLiteral("decline"), QStringLiteral("declined"), activityId);
}

} // namespace PetSocial
