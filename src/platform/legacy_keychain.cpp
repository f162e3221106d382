/*
 * Answers each lookup with a default result, whose status is itemNotFound rather than 0.
 */
#include "legacy_keychain.h"

LegacyKeychain::LookupResult NoLegacyKeychain::lookupGenericPassword(const QString&, const QString&)
{
    return {};
}

void NoLegacyKeychain::deleteGenericPassword(const QString&, const QString&) { }
