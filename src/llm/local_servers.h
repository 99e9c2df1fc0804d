#pragma once

#include <QStringView>

// Where a model server on this machine listens unless the user says otherwise.
namespace LocalServers {
inline constexpr QStringView ollamaUrl = u"http://localhost:11434/api";
inline constexpr QStringView compatibleUrl = u"http://localhost:1234/v1";
// The local-model server without its "/api", where its connection test lists the models.
inline constexpr QStringView ollamaServerUrl = u"http://localhost:11434";
// The workflow editor offers the same servers by their loopback address.
inline constexpr QStringView ollamaLoopbackUrl = u"http://127.0.0.1:11434/api";
inline constexpr QStringView compatibleLoopbackUrl = u"http://127.0.0.1:1234/v1";
} // namespace LocalServers
