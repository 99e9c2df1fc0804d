#pragma once

#include <QByteArray>
#include <QColor>
#include <QtPlugin>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QObject;
class QWidget;

// A web page in a view, for HTML from messages. Pages see nothing of this
// machine: the web engine's own network stack reaches no address at all and
// sends no UDP, for the whole life of every page; a page's http and https
// addresses are loaded through the program (WebNetwork), and everything else
// that leaves the page (file:, qrc:, web sockets, anything but a GET) is
// refused; no local file access, no web channel. Each page has a profile of
// its own: it finds nothing another page kept. The view is widget(); deleting
// the view ends the page, which runs its unload and goes, its profile with it.
class WebPage
{
public:
    virtual ~WebPage() = default;
    virtual QWidget *widget() = 0;
    virtual void setHtml(const QString &html) = 0;
    virtual void load(const QUrl &url) = 0;
    virtual void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) = 0;

    std::function<void()> onLoadStarted;
    std::function<void(bool ok)> onLoadFinished;
    std::function<void()> onProcessEnded;
};

// What the program fetched for a page.
struct WebReply {
    QByteArray contentType {};
    QByteArray body {};
    // Nothing to show: refused (an address that is not the public internet)
    // or failed on the way.
    bool failed = false;
    bool refused = false;
};

// How pages reach the network: through the program alone, which holds every
// request to its rule for addresses from outside. Without it a page reaches
// nothing.
struct WebNetwork {
    // The file of a page of the program's own preview server at url, read
    // from disk; empty for any other address.
    std::function<QString(const QUrl &url)> ownPageFile {};
    // Any other http or https address a page asks for; done is called once,
    // on this thread, unless context is gone by then.
    std::function<void(const QUrl &url, QObject *context, std::function<void(const WebReply &)> done)>
        fetch {};
};

// The web engine lives in a module loaded on first need: the program starts
// without the web engine and the GL stack it brings.
class WebEngineModule
{
public:
    virtual ~WebEngineModule() = default;
    // Where the pages' warnings go (the program's log); the module has no
    // log of its own.
    virtual void setWarningSink(std::function<void(const QString &)> sink) = 0;
    // Set before the first page: how every page made after it reaches the network.
    virtual void setNetwork(WebNetwork network) = 0;
    // A page whose view is a child of parent (a top-level view without one);
    // background: the page's colour before it paints (transparent allowed).
    virtual WebPage *createPage(QWidget *parent, const QColor &background) = 0;
    // How many profiles are held: one for each page open or still closing.
    virtual int profilesHeld() const = 0;
};

#define WebEngineModule_iid "com.dovrel.dovrelai.WebEngineModule/4"
Q_DECLARE_INTERFACE(WebEngineModule, WebEngineModule_iid)

namespace WebEngine {

// The module, loaded on the first call; nullptr when it cannot be loaded,
// with the reason in *error.
WebEngineModule *module(QString *error = nullptr);
bool isLoaded();

} // namespace WebEngine
