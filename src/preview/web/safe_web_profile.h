#pragma once

#include "preview/web_engine.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QObject;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineSettings;

// Web pages that come from messages see nothing of this machine: an engine
// whose own network stack reaches no address and sends no UDP, an
// off-the-record profile (no disk cache, no cookies kept) whose requests for
// file: and qrc: addresses, web sockets and anything but a plain GET are
// refused and whose http and https requests are served by the program (the
// preview server's own pages from their files, anything else fetched through
// WebNetwork under its rule for addresses from outside), and settings that
// keep local content from reading local files. No web channel is ever
// attached to these pages. The one place profiles and pages of the web
// engine are made.
namespace SafeWeb {

// The engine's switches that leave its own network stack no route. Called
// before the web engine starts, that is before the first profile is made.
// What it had to drop or close of the switches given from outside, for the log.
QStringList keepEngineOffTheNetwork();

// The schemes through which pages fetch from the program. Called before the
// first profile is made: the web engine takes no scheme after that.
void registerSchemes();

// An http or https address as a page on such a profile loads it: through
// the program. Any other address as it is.
QUrl throughProgram(const QUrl &url);

// A new profile owned by parent. Its rule holds only while it lives: keep it
// until its pages are gone and have run their unload. warn hears of each
// refused request.
QWebEngineProfile *makeProfile(
    QObject *parent, std::shared_ptr<const WebNetwork> network, std::function<void(const QString &)> warn);

// A page on such a profile, owned by parent.
QWebEnginePage *makePage(QWebEngineProfile *profile, QObject *parent);

// The settings every page on such a profile gets.
void applySettings(QWebEngineSettings *settings);

} // namespace SafeWeb
