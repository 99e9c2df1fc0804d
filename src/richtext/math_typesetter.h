#pragma once

#include "richtext/markdown_document.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>

class QThread;
class QTimer;
class MathJaxWorker;

// Typeset formulas as images. TeX is turned into SVG by MathJax running in a
// QuickJS engine of its own, on its own thread: typesetting never runs on the
// GUI thread or the paint path. SVGs are kept by formula; images by formula,
// colour and size, with a transparent background. The engine is made on
// first need and released after a while without work.
class MathTypesetter : public QObject, public MathImageSource
{
    Q_OBJECT
public:
    // scriptDir: the folder with MathJax's es5 components; empty: the default
    // (the fetched copy in the build cache, else "mathjax" beside the program).
    explicit MathTypesetter(QString scriptDir = {}, QObject *parent = nullptr);
    ~MathTypesetter() override;

    static QString defaultScriptDir();
    bool isAvailable() const;

    std::optional<QImage> image(const QString &tex, bool display, const QColor &color, int pixelSize,
        qreal devicePixelRatio) override;
    bool failed(const QString &tex, bool display) const override;

    // Loads the engine on its thread ahead of the first formula (it takes
    // a good part of a second); released after the idle time like after work.
    Q_INVOKABLE void warmUp();
    // How long the engine stays without work before it is released.
    void setIdleRelease(std::chrono::milliseconds after);
    bool engineLoaded() const { return m_engineLoaded; }
    int typesetCount() const { return m_typesetCount; }
    int renderCount() const { return m_renderCount; }

    // The SVG of one formula, made here from MathJax's output: exposed for tests.
    static QImage renderSvg(
        const QByteArray &svg, const QColor &color, int pixelSize, qreal devicePixelRatio);

Q_SIGNALS:
    // Some formulas asked for earlier are ready (or failed for good).
    void formulasReady();
    // To the worker.
    void typesetRequested(const QString &tex, bool display);
    void warmUpRequested();
    void releaseRequested();

private:
    void onTypeset(const QString &tex, bool display, const QByteArray &svg, const QString &error);
    static QString formulaKey(const QString &tex, bool display);

    QString m_scriptDir;
    QThread *m_thread = nullptr;
    MathJaxWorker *m_worker = nullptr;
    QTimer *m_readyTimer = nullptr;
    QTimer *m_idleTimer = nullptr;
    QHash<QString, QByteArray> m_svgs; // by formula
    QSet<QString> m_failed; // by formula
    QSet<QString> m_queued; // by formula
    QCache<QString, QImage> m_images; // by formula, colour, size and pixel ratio
    bool m_engineLoaded = false;
    bool m_warming = false; // a warm-up is on its way to the engine
    int m_typesetCount = 0;
    int m_renderCount = 0;
};
