#pragma once

#include <QString>

// What the connection banner says: empty when tool servers and a model are
// both there (the banner then takes no space).
namespace ConnectionState {

QString stateLine(bool connected, bool configured, const QString &accountServerAddress);
// Host and path of the account tool server, as the banner names it.
QString accountServerAddress();

} // namespace ConnectionState
