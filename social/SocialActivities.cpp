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

} // namespace PetSocial
