#pragma once

#include "preview/web_engine.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineSettings;

// Web pages that come from messages see nothing of this machine: an
// off-the-record profile (no disk cache, no cookies kept) whose requests for
// file: and qrc: addresses, web sockets and anything but a plain GET are
// refused, whose http and https requests other than the program's own
// preview server are fetched by the program (WebNetwork) under its rule for
// addresses from outside, and settings that keep local content from reading
// local files. No web channel is ever attached to these pages. The one place
// profiles and pages of the web engine are made.
namespace SafeWeb {

// The schemes through which pages fetch from the program. Called before the
// first profile is made: the web engine takes no scheme after that.
void registerSchemes();

// A new profile owned by parent. Delete the pages that use it first. warn
// hears of each refused request.
QWebEngineProfile *makeProfile(
    QObject *parent, std::shared_ptr<const WebNetwork> network, std::function<void(const QString &)> warn);

// A page on such a profile, owned by parent.
QWebEnginePage *makePage(QWebEngineProfile *profile, QObject *parent);

// The settings every page on such a profile gets.
void applySettings(QWebEngineSettings *settings);

} // namespace SafeWeb
