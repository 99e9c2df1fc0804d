/*
 * Turns TeX formulas into images without blocking the GUI thread: MathJax runs in a QuickJS engine
 * on a thread of its own, and the GUI side only draws the SVG it sends back. image() looks for a
 * drawn image, then a known failure, then a stored SVG, and otherwise sends one request to the
 * worker and returns nullopt. onTypeset() stores the answer, and formulasReady tells callers to
 * ask again. The two sides talk through queued signals, apart from the atomic flag the destructor
 * sets. The engine loads on first need or by warmUp() and is freed when idle; stored SVGs and
 * images outlive it.
 */
#include "richtext/math_typesetter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>

#include <quickjs.h>

#include <atomic>

namespace {

// The components MathJax needs to turn TeX into SVG without a browser, in
// load order; the loader comes first with the start-up code.
const char *const kComponents[] = {
    "startup.js",
    "core.js",
    "adaptors/liteDOM.js",
    "input/tex-full.js",
    "output/svg.js",
    "output/svg/fonts/tex.js",
};

// Set before the components: no page, no typesetting at start, errors thrown
// instead of drawn in red, undefined macros are errors.
const char *const kConfig = R"JS(
globalThis.MathJax = {
  loader: { require: function () { return {}; } },
  startup: {
    typeset: false, adaptor: 'liteAdaptor', document: '',
    ready: function () { MathJax.startup.defaultReady(); globalThis.__mathReady = true; }
  },
  tex: { packages: { '[-]': ['noundefined'] }, formatError: function (jax, err) { throw err; } },
  svg: { fontCache: 'none' }
};
)JS";

// The parentheses make this an expression, so evaluating it yields the function itself, which the
// worker keeps and calls once per formula. tex2svg returns a container node; its first child is
// the <svg> element wanted here.
const char *const kTypeset = R"JS(
(function (tex, display) {
  var node = MathJax.tex2svg(tex, { display: display });
  var svg = MathJax.startup.adaptor.firstChild(node);
  return MathJax.startup.adaptor.outerHTML(svg);
})
)JS";

// MathJax draws stretched delimiters (a tall root sign, big brackets) as a
// nested <svg> with its own viewBox, which QtSvg does not place: it drew the
// pieces at the wrong spot and lost what followed. A nested <svg> becomes a
// group with the same mapping.
QByteArray flattenNestedSvg(const QByteArray &svg)
{
    static const QRegularExpression tagRe(QStringLiteral(R"(<(/?)svg\b([^>]*)>)"));
    static const QRegularExpression attrRe(QStringLiteral(R"re(([a-zA-Z]+)="([^"]*)")re"));
    const QString text = QString::fromUtf8(svg);
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    // Counts the open <svg> tags. The outermost opens at depth 0 and closes at depth 1, so it
    // stays as it is; one inside it opens at depth 1 and closes at depth 2, and becomes a group.
    int depth = 0;
    for (auto it = tagRe.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const bool closing = !m.captured(1).isEmpty();
        const bool nested = closing ? depth > 1 : depth >= 1;
        const bool selfClosing = m.captured(2).endsWith(QLatin1Char('/'));
        if (closing)
            --depth;
        else if (!selfClosing)
            ++depth;
        // last stays put here, so the skipped tag is copied along with the text before the next
        // nested tag or by the final append.
        if (!nested)
            continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        if (closing) {
            out += QStringLiteral("</g>");
            continue;
        }
        QHash<QString, QString> attrs;
        for (auto a = attrRe.globalMatch(m.captured(2)); a.hasNext();) {
            const QRegularExpressionMatch am = a.next();
            attrs.insert(am.captured(1), am.captured(2));
        }
        const qreal x = attrs.value(QStringLiteral("x")).toDouble();
        const qreal y = attrs.value(QStringLiteral("y")).toDouble();
        QString transform = QStringLiteral("translate(%1,%2)").arg(x).arg(y);
        const QStringList box
            = attrs.value(QStringLiteral("viewBox")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Maps the viewBox onto the rectangle at x, y. With x=10, y=20, width=100, height=300 and
        // viewBox "5 -50 200 100" this gives translate(10,20) scale(0.5,3) translate(-5,50): the
        // box corner (5,-50) lands on (10,20), the opposite one (205,50) on (110,320). A width or
        // height that is missing or no plain number leaves its scale at 1.
        if (box.size() == 4) {
            const qreal vw = box[2].toDouble();
            const qreal vh = box[3].toDouble();
            bool okW = false;
            bool okH = false;
            const qreal w = attrs.value(QStringLiteral("width")).toDouble(&okW);
            const qreal h = attrs.value(QStringLiteral("height")).toDouble(&okH);
            const qreal sx = okW && vw > 0 ? w / vw : 1;
            const qreal sy = okH && vh > 0 ? h / vh : 1;
            transform += QStringLiteral(" scale(%1,%2) translate(%3,%4)")
                             .arg(sx)
                             .arg(sy)
                             .arg(-box[0].toDouble())
                             .arg(-box[1].toDouble());
        }
        out += QStringLiteral("<g transform=\"%1\"%2>")
                   .arg(transform, selfClosing ? QStringLiteral("/") : QString());
    }
    // No nested tag was found, so the input goes back without being encoded again.
    if (last == 0)
        return svg;
    out += QStringView(text).mid(last);
    return out.toUtf8();
}

// Wall-clock limits for one formula and for a whole load, all components together. interrupt()
// ends a script that runs past them, so an endless macro becomes a failed formula instead of
// holding up those queued behind it.
constexpr qint64 kFormulaDeadlineMs = 5000;
constexpr qint64 kLoadDeadlineMs = 60000;

} // namespace

// Lives on the typesetting thread and owns the engine there.
class MathJaxWorker : public QObject
{
    Q_OBJECT
public:
    explicit MathJaxWorker(QString scriptDir)
        : m_scriptDir(std::move(scriptDir))
    {
    }
    ~MathJaxWorker() override { release(); }

    // Emits typeset_done exactly once on every path, with an SVG or an error text: the GUI side
    // keeps the formula marked as queued until that answer comes.
    void typeset(const QString &tex, bool display)
    {
        QString error;
        if (!ensureLoaded(&error)) {
            Q_EMIT typeset_done(tex, display, {}, error);
            return;
        }
        // Started after ensureLoaded(), so the time the first formula spends loading the engine
        // does not count against its own limit.
        m_deadline.start();
        m_limitMs = kFormulaDeadlineMs;
        const QByteArray texUtf8 = tex.toUtf8();
        JSValue args[2] = { JS_NewStringLen(m_ctx, texUtf8.constData(), size_t(texUtf8.size())),
            JS_NewBool(m_ctx, display) };
        JSValue result = JS_Call(m_ctx, m_typeset, JS_UNDEFINED, 2, args);
        // JS_Call leaves the arguments to the caller. Only the string is reference-counted; the
        // boolean needs no release.
        JS_FreeValue(m_ctx, args[0]);
        QByteArray svg;
        if (JS_IsException(result)) {
            error = exceptionText();
        } else {
            size_t length = 0;
            if (const char *text = JS_ToCStringLen(m_ctx, &length, result)) {
                svg = QByteArray(text, qsizetype(length));
                JS_FreeCString(m_ctx, text);
            }
        }
        JS_FreeValue(m_ctx, result);
        if (svg.isEmpty() && error.isEmpty())
            error = QStringLiteral("no output");
        Q_EMIT typeset_done(tex, display, svg, error);
    }

    void warmUp()
    {
        QString error;
        ensureLoaded(&error);
    }

    // From the GUI thread: a load in progress gives up at once.
    void stop() { m_stopping = true; }

    // Frees in the order QuickJS needs: values, then their context, then the runtime, which
    // expects no object to be left. Does nothing without an engine; the next typeset() or warmUp()
    // after it loads a new one.
    void release()
    {
        if (!m_rt)
            return;
        JS_FreeValue(m_ctx, m_typeset);
        JS_FreeContext(m_ctx);
        JS_FreeRuntime(m_rt);
        m_ctx = nullptr;
        m_rt = nullptr;
        Q_EMIT loadedChanged(false);
    }

Q_SIGNALS:
    void typeset_done(const QString &tex, bool display, const QByteArray &svg, const QString &error);
    void loadedChanged(bool loaded);

private:
    // QuickJS calls this now and then while a script runs; a nonzero result aborts the script,
    // which the caller sees as an exception.
    static int interrupt(JSRuntime *, void *opaque)
    {
        auto *self = static_cast<MathJaxWorker *>(opaque);
        if (self->m_stopping)
            return 1;
        return self->m_deadline.isValid() && self->m_deadline.elapsed() > self->m_limitMs ? 1 : 0;
    }

    // Fetching the pending exception also clears it from the context, so the engine can be used
    // for the next formula.
    QString exceptionText()
    {
        JSValue exception = JS_GetException(m_ctx);
        QString text = QStringLiteral("error");
        if (const char *s = JS_ToCString(m_ctx, exception)) {
            text = QString::fromUtf8(s);
            JS_FreeCString(m_ctx, s);
        }
        JS_FreeValue(m_ctx, exception);
        return text;
    }

    // JS_Eval wants a zero byte just past the given length, which a QByteArray that owns its data
    // has.
    bool evaluate(const QByteArray &source, const char *name, QString *error)
    {
        JSValue v = JS_Eval(m_ctx, source.constData(), size_t(source.size()), name, JS_EVAL_TYPE_GLOBAL);
        const bool ok = !JS_IsException(v);
        if (!ok)
            *error = QString::fromLatin1(name) + QStringLiteral(": ") + exceptionText();
        JS_FreeValue(m_ctx, v);
        return ok;
    }

    // Creates the engine on first use. A null m_rt means not loaded, or released after idling. A
    // failed load is remembered and its error repeated, so later formulas do not read and run the
    // scripts again.
    bool ensureLoaded(QString *error)
    {
        if (m_rt)
            return true;
        if (m_loadFailed) {
            *error = m_loadError;
            return false;
        }
        // Created here and not in the constructor, which runs on the GUI thread: QuickJS measures
        // its stack use from the thread that creates the runtime. The 4 MiB allowed to scripts
        // stays well below the thread's 16 MiB, so too deep a recursion ends as a script exception
        // before the native stack runs out.
        m_rt = JS_NewRuntime();
        JS_SetMemoryLimit(m_rt, size_t(256) << 20);
        JS_SetMaxStackSize(m_rt, size_t(4) << 20);
        JS_SetInterruptHandler(m_rt, &MathJaxWorker::interrupt, this);
        m_ctx = JS_NewContext(m_rt);
        m_deadline.start();
        m_limitMs = kLoadDeadlineMs;
        bool ok = evaluate(QByteArray(kConfig), "config", error);
        for (const char *component : kComponents) {
            if (!ok)
                break;
            QFile file(QDir(m_scriptDir).filePath(QString::fromLatin1(component)));
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("MathJax not found: ") + file.fileName();
                ok = false;
                break;
            }
            ok = evaluate(file.readAll(), component, error);
        }
        // The start-up finishes in promise jobs.
        JSContext *jobContext = nullptr;
        // Stops at 0 (no job left) or below (a job threw). A throwing job does not clear ok by
        // itself; the __mathReady check below decides whether the start-up got through.
        while (ok && JS_ExecutePendingJob(m_rt, &jobContext) > 0) { }
        if (ok) {
            JSValue global = JS_GetGlobalObject(m_ctx);
            JSValue ready = JS_GetPropertyStr(m_ctx, global, "__mathReady");
            ok = JS_ToBool(m_ctx, ready) > 0;
            JS_FreeValue(m_ctx, ready);
            JS_FreeValue(m_ctx, global);
            if (!ok)
                *error = QStringLiteral("MathJax did not start");
        }
        if (ok) {
            m_typeset = JS_Eval(m_ctx, kTypeset, strlen(kTypeset), "typeset", JS_EVAL_TYPE_GLOBAL);
            ok = !JS_IsException(m_typeset);
            if (!ok)
                *error = exceptionText();
        }
        if (!ok) {
            // After an earlier release() this may still hold a value of the freed runtime;
            // release() must not free it a second time.
            m_typeset = JS_UNDEFINED;
            release();
            m_loadFailed = true;
            m_loadError = *error;
            return false;
        }
        Q_EMIT loadedChanged(true);
        return true;
    }

    QString m_scriptDir;
    JSRuntime *m_rt = nullptr;
    JSContext *m_ctx = nullptr;
    JSValue m_typeset = JS_UNDEFINED;
    QElapsedTimer m_deadline;
    qint64 m_limitMs = kFormulaDeadlineMs;
    bool m_loadFailed = false;
    QString m_loadError;
    std::atomic_bool m_stopping = false;
};

// Scripts beside the program win over the directory compiled in. Without either, the path beside
// the program is returned all the same and isAvailable() tells that nothing is there.
QString MathTypesetter::defaultScriptDir()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/mathjax");
    if (QFile::exists(beside + QStringLiteral("/startup.js")))
        return beside;
#ifdef DOVRELAI_MATHJAX_DIR
    return QStringLiteral(DOVRELAI_MATHJAX_DIR);
#else
    return beside;
#endif
}

MathTypesetter::MathTypesetter(QString scriptDir, QObject *parent)
    : QObject(parent)
    , m_scriptDir(scriptDir.isEmpty() ? defaultScriptDir() : std::move(scriptDir))
    , m_images(400)
{
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("math typesetting"));
    // MathJax recurses deeply on nested formulas.
    m_thread->setStackSize(16u << 20);
    // Has no parent, since moveToThread() refuses an object that has one; the connection to
    // finished() below deletes it instead, so the engine is freed on the thread that used it.
    m_worker = new MathJaxWorker(m_scriptDir);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(this, &MathTypesetter::typesetRequested, m_worker, &MathJaxWorker::typeset, Qt::QueuedConnection);
    connect(this, &MathTypesetter::releaseRequested, m_worker, &MathJaxWorker::release, Qt::QueuedConnection);
    connect(this, &MathTypesetter::warmUpRequested, m_worker, &MathJaxWorker::warmUp, Qt::QueuedConnection);
    connect(m_worker, &MathJaxWorker::typeset_done, this, &MathTypesetter::onTypeset, Qt::QueuedConnection);
    connect(
        m_worker, &MathJaxWorker::loadedChanged, this,
        [this](bool loaded) {
            // False comes after a release and also after a failed load, so m_warming is cleared
            // either way. Being queued, this runs only once the constructor is done and
            // m_idleTimer exists.
            m_engineLoaded = loaded;
            m_warming = false;
            // Loaded ahead of work: released after the idle time like after work.
            if (loaded && m_queued.isEmpty())
                m_idleTimer->start();
        },
        Qt::QueuedConnection);
    m_thread->start(QThread::LowPriority);

    // Formulas that finish together are announced together.
    m_readyTimer = new QTimer(this);
    m_readyTimer->setSingleShot(true);
    m_readyTimer->setInterval(30);
    connect(m_readyTimer, &QTimer::timeout, this, &MathTypesetter::formulasReady);
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(60000);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_queued.isEmpty())
            Q_EMIT releaseRequested();
    });
}

MathTypesetter::~MathTypesetter()
{
    // Called directly, not queued: a worker busy in a script would not get to a queued call, and
    // wait() would last until the script's deadline.
    m_worker->stop();
    m_thread->quit();
    m_thread->wait();
}

bool MathTypesetter::isAvailable() const
{
    return QFile::exists(QDir(m_scriptDir).filePath(QStringLiteral("startup.js")));
}

void MathTypesetter::warmUp()
{
    if (m_engineLoaded || m_warming || !isAvailable())
        return;
    m_warming = true;
    Q_EMIT warmUpRequested();
}

void MathTypesetter::setIdleRelease(std::chrono::milliseconds after)
{
    m_idleTimer->setInterval(int(after.count()));
}

QString MathTypesetter::formulaKey(const QString &tex, bool display)
{
    // The same TeX is typeset differently inline and in display, so each has its own entry:
    // "I|x^2" and "D|x^2".
    return (display ? QStringLiteral("D|") : QStringLiteral("I|")) + tex;
}

bool MathTypesetter::failed(const QString &tex, bool display) const
{
    return m_failed.contains(formulaKey(tex, display));
}

std::optional<QImage> MathTypesetter::image(
    const QString &tex, bool display, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    const QString formula = formulaKey(tex, display);
    // The drawn image also depends on colour with alpha, size and pixel ratio:
    // "I|x^2|#ff000000|16|2". A change of any of them only draws the stored SVG again, without the
    // engine.
    const QString key = formula + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|')
        + QString::number(pixelSize) + QLatin1Char('|') + QString::number(devicePixelRatio);
    if (const QImage *cached = m_images.object(key))
        return *cached;
    if (m_failed.contains(formula))
        return std::nullopt;
    const auto svg = m_svgs.constFind(formula);
    if (svg == m_svgs.cend()) {
        // A formula is asked for again at each repaint until its answer arrives; this sends it to
        // the worker once. The idle timer stops so the engine is not released with work waiting.
        if (!m_queued.contains(formula)) {
            m_queued.insert(formula);
            m_idleTimer->stop();
            Q_EMIT typesetRequested(tex, display);
        }
        return std::nullopt;
    }
    // Drawing a typeset formula is quick; typesetting happened elsewhere. At
    // the screen's own pixel ratio, so it is painted pixel for pixel.
    QImage image = renderSvg(*svg, color, pixelSize, devicePixelRatio);
    ++m_renderCount;
    if (image.isNull()) {
        // From here on failed() reports the formula, so its TeX text is shown for good rather than
        // as pending.
        m_failed.insert(formula);
        return std::nullopt;
    }
    // The cache owns this copy and may delete it when later images push it out; at cost 1 each it
    // holds 400.
    m_images.insert(key, new QImage(image), 1);
    return image;
}

void MathTypesetter::onTypeset(const QString &tex, bool display, const QByteArray &svg, const QString &error)
{
    const QString formula = formulaKey(tex, display);
    m_queued.remove(formula);
    ++m_typesetCount;
    if (svg.isEmpty() || !error.isEmpty())
        m_failed.insert(formula);
    else
        m_svgs.insert(formula, svg);
    // Each answer restarts the 30 ms wait: answers at 0, 20 and 40 ms give one formulasReady at 70
    // ms.
    m_readyTimer->start();
    if (m_queued.isEmpty())
        m_idleTimer->start();
}

QImage MathTypesetter::renderSvg(
    const QByteArray &svg, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    // MathJax measures in ex; the TeX fonts' ex is about 0.43 em.
    static const QRegularExpression widthRe(QStringLiteral(R"(width="([0-9.]+)ex")"));
    static const QRegularExpression heightRe(QStringLiteral(R"(height="([0-9.]+)ex")"));
    const QString text = QString::fromUtf8(svg);
    const auto w = widthRe.match(text);
    const auto h = heightRe.match(text);
    if (!w.hasMatch() || !h.hasMatch())
        return {};
    // At pixelSize 16 an ex is 6.88 pixels, so a formula of 10ex by 2ex measures 68.8 by 13.76
    // logical pixels.
    const qreal ex = pixelSize * kExPerEm;
    const QSizeF size(w.captured(1).toDouble() * ex, h.captured(1).toDouble() * ex);
    if (size.isEmpty() || size.width() > 4000 || size.height() > 2000)
        return {};
    QByteArray coloured = flattenNestedSvg(svg);
    // MathJax paints in currentColor, which is replaced by the plain RGB value; the alpha is
    // applied as the painter's opacity below.
    coloured.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(coloured);
    if (!renderer.isValid())
        return {};
    // The extra pixel keeps rounding from cutting off the right or bottom edge: 68.8 by 13.76 at
    // ratio 2 becomes 138 by 28, then 139 by 29.
    QImage image((size * devicePixelRatio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter is made, so that painting is in logical pixels and the target
    // rectangle is size, not size times the ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    painter.end();
    return image;
}

#include "math_typesetter.moc"
