#pragma once

#include <QStringView>

// Where a model server on this machine listens unless the user says otherwise.
namespace LocalServers {
inline constexpr QStringView ollamaUrl = u"http://localhost:11434/api";
inline constexpr QStringView compatibleUrl = u"http://localhost:1234/v1";
} // namespace LocalServers
