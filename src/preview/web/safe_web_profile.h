#pragma once

#include <QString>

#include <functional>

class QObject;
class QWebEngineProfile;
class QWebEngineSettings;

// Web pages that come from messages see nothing of this machine: an
// off-the-record profile (no disk cache, no cookies kept) whose requests for
// file: and qrc: addresses are refused, and settings that keep local content
// from reading local files. No web channel is ever attached to these pages.
namespace SafeWeb {

// A new profile owned by parent. Delete the pages that use it first. warn
// hears of each refused request.
QWebEngineProfile *makeProfile(QObject *parent, std::function<void(const QString &)> warn);

// The settings every page on such a profile gets.
void applySettings(QWebEngineSettings *settings);

} // namespace SafeWeb
