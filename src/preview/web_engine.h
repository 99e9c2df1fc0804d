#pragma once

#include <QColor>
#include <QtPlugin>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

// A web page in a view, for HTML from messages. Pages see nothing of this
// machine: an off-the-record profile that refuses file: and qrc: addresses,
// no local file access, no web channel. The view is widget(); deleting the
// view deletes the page.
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

// The web engine lives in a module loaded on first need: the program starts
// without the web engine and the GL stack it brings.
class WebEngineModule
{
public:
    virtual ~WebEngineModule() = default;
    // Where the pages' warnings go (the program's log); the module has no
    // log of its own.
    virtual void setWarningSink(std::function<void(const QString &)> sink) = 0;
    // A page whose view is a child of parent (a top-level view without one);
    // background: the page's colour before it paints (transparent allowed).
    virtual WebPage *createPage(QWidget *parent, const QColor &background) = 0;
};

#define WebEngineModule_iid "com.dovrel.dovrelai.WebEngineModule/1"
Q_DECLARE_INTERFACE(WebEngineModule, WebEngineModule_iid)

namespace WebEngine {

// The module, loaded on the first call; nullptr when it cannot be loaded,
// with the reason in *error.
WebEngineModule *module(QString *error = nullptr);
bool isLoaded();

} // namespace WebEngine
