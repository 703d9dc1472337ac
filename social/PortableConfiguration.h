#pragma once

#include <QJsonObject>

// The portable configuration document: the copy of the companion preferences, the weekly
// schedule and the shortcuts that the social service keeps for the account.
namespace PetSocial {

// Whether the object is an acceptable portable configuration: a strict whitelist (closed key
// sets, one type and range per value, capped collections, unique UUID ids) that lets nothing
// through that could carry a local path or a credential. Pure; callers word their own refusal.
bool validPortableConfiguration(const QJsonObject &document);

} // namespace PetSocial
