#include "plugins/auth_provider.h"

AuthProvider::AuthProvider(QObject *parent)
    : QObject(parent)
{
}

AuthProvider::~AuthProvider() = default;

void AuthProvider::dispose()
{
    m_disposed = true;
    // Work still under way (a sign-in) ends unheard.
    blockSignals(true);
}
