/*
 * Hands the parent to QObject, which deletes the provider with that parent.
 */
#include "ai_chat_core/interfaces/auth_provider.h"

AuthProvider::AuthProvider(QObject *parent)
    : QObject(parent)
{
}

AuthProvider::~AuthProvider() = default;
