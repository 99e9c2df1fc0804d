/*
 * Turns named SVG resources into tinted pixmaps and icons. A glyph is first mapped to a resource
 * name; named() then finds the renderer for it, draws the shape, colours it and keeps the result
 * in QPixmapCache. Icons made here hold only a name and a colour, and go through named() when a
 * pixmap is asked for. The themed setters attach a small event filter to the widget, which runs
 * the same path again when the palette changes. Renderers, the draw counter and the pixmap cache
 * are shared by all callers.
 */
#include "icons/app_icons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QFile>
#include <QLabel>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <cmath>
#include <functional>
#include <iterator>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initIconResources()
{
    // A static library's resources are registered by hand, once.
    static const bool done = [] {
        Q_INIT_RESOURCE(material_icons);
        return true;
    }();
    Q_UNUSED(done)
}

namespace AppIcons {

namespace {

// Gives the path below the resource folder, without the extension: Glyph::Menu becomes
// "outlined/menu", which rendererOf() opens as ":/dovrelai/icons/outlined/menu.svg". The switch
// has no default, so a compiler can warn about a glyph left out.
const char *nameOf(Glyph glyph)
{
    switch (glyph) {
    case Glyph::Menu:
        return "outlined/menu";
    case Glyph::Back:
        return "outlined/arrow_back";
    case Glyph::Refresh:
        return "outlined/refresh";
    case Glyph::Bug:
        return "outlined/bug_report";
    case Glyph::BugFilled:
        return "filled/bug_report";
    case Glyph::Receipt:
        return "outlined/receipt_long";
    case Glyph::Analytics:
        return "outlined/analytics";
    case Glyph::Lightbulb:
        return "outlined/lightbulb";
    case Glyph::LightbulbFilled:
        return "filled/lightbulb";
    case Glyph::CloudDone:
        return "outlined/cloud_done";
    case Glyph::CloudOff:
        return "outlined/cloud_off";
    case Glyph::Person:
        return "filled/person";
    case Glyph::Robot:
        return "filled/smart_toy";
    case Glyph::Build:
        return "filled/build";
    case Glyph::BuildCircle:
        return "filled/build_circle";
    case Glyph::Copy:
        return "outlined/content_copy";
    case Glyph::Download:
        return "filled/download";
    case Glyph::Psychology:
        return "filled/psychology";
    case Glyph::Filter:
        return "filled/filter_alt";
    case Glyph::Extension:
        return "filled/extension";
    case Glyph::Stop:
        return "filled/stop_circle";
    case Glyph::Clock:
        return "outlined/schedule";
    case Glyph::Search:
        return "filled/search";
    case Glyph::OpenInFull:
        return "filled/open_in_full";
    case Glyph::ExpandMore:
        return "filled/expand_more";
    case Glyph::ExpandLess:
        return "filled/expand_less";
    case Glyph::Warning:
        return "filled/warning";
    case Glyph::Info:
        return "outlined/info";
    case Glyph::ThemeAuto:
        return "filled/brightness_auto";
    case Glyph::ThemeLight:
        return "filled/light_mode";
    case Glyph::ThemeDark:
        return "filled/dark_mode";
    case Glyph::Logout:
        return "filled/logout";
    case Glyph::Settings:
        return "outlined/settings";
    case Glyph::Skills:
        return "outlined/auto_fix_high";
    case Glyph::Workflows:
        return "filled/account_tree";
    // Same drawing as Info; since pixmaps are cached by name, the two share their entries as well.
    case Glyph::About:
        return "outlined/info";
    case Glyph::AutoAwesome:
        return "outlined/auto_awesome";
    case Glyph::Close:
        return "filled/close";
    case Glyph::Chat:
        return "outlined/chat";
    case Glyph::Globe:
        return "filled/language";
    case Glyph::Check:
        return "filled/check";
    }
    return "";
}

// Returned by reference so that named() can raise the count and renderCount() can read it.
int &renders()
{
    static int count = 0;
    return count;
}

// One renderer per icon, kept for the whole run: icons are drawn on every
// frame, up to the last one after the application object is gone.
QSvgRenderer *rendererOf(const QString &name)
{
    initIconResources();
    // Allocated and never deleted, so no static destructor can remove it while icons are still
    // being drawn at exit.
    static auto *const renderers = new QHash<QString, QSvgRenderer *>;
    auto it = renderers->find(name);
    if (it != renderers->end())
        return *it;
    QSvgRenderer *renderer = nullptr;
    QFile file(QStringLiteral(":/dovrelai/icons/%1.svg").arg(name));
    if (file.open(QIODevice::ReadOnly)) {
        renderer = new QSvgRenderer(file.readAll());
        if (!renderer->isValid()) {
            delete renderer;
            renderer = nullptr;
        }
    }
    // A failure is stored too, as a null pointer, so an unknown or unreadable icon is not opened
    // again on every request.
    renderers->insert(name, renderer);
    return renderer;
}

// Redraws a widget's icon from its palette when the palette changes.
class PaletteFollower : public QObject
{
public:
    // The widget is the parent, so the follower goes when the widget goes. The rule runs once
    // right here, which sets the first icon without waiting for a palette change.
    PaletteFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        // follow() finds the old follower by this name; the two strings must stay equal.
        setObjectName(QStringLiteral("paletteFollower"));
        widget->installEventFilter(this);
        m_apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
            m_apply();
        // The event is only observed; returning true would keep it from the widget itself.
        return false;
    }

private:
    // May capture the widget as a bare pointer, because the follower is its child.
    std::function<void()> m_apply;
};

void follow(QWidget *widget, std::function<void()> apply)
{
    // One follower per widget: setting a new icon replaces the old rule.
    const auto old
        = widget->findChildren<QObject *>(QStringLiteral("paletteFollower"), Qt::FindDirectChildrenOnly);
    // Were the old one left, both rules would run on a palette change. The search covers direct
    // children only, so followers of nested widgets stay.
    qDeleteAll(old);
    new PaletteFollower(widget, std::move(apply));
}

} // namespace

bool hasIcon(const QString &name) { return rendererOf(name) != nullptr; }

int renderCount() { return renders(); }

// Size is the logical side, so 24 at ratio 2 gives a pixmap of 48 by 48 device pixels. The cache
// key holds everything that affects the drawing, including the colour's alpha. The cache may drop
// entries; the icon is then drawn and counted again.
QPixmap named(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    const QString key = QStringLiteral("dovrelai-icon|%1|%2|%3|%4")
                            .arg(name, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    QSvgRenderer *renderer = rendererOf(name);
    // Null results are not put in the cache; for a bad name the renderer table already answers
    // quickly.
    if (!renderer || size <= 0)
        return {};
    ++renders();
    pm = QPixmap(QSize(size, size) * devicePixelRatio);
    // Set before painting starts, so that the painter works in logical units and the rectangles
    // below can use size directly.
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, and the tinting below relies on uncovered pixels having
    // zero alpha.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer->render(&p, QRectF(0, 0, size, size));
    // The set's shapes are black: the colour replaces them where they cover.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The coverage is kept as alpha: an edge pixel half covered by the shape ends up as the colour
    // at half its opacity.
    p.fillRect(QRectF(0, 0, size, size), color);
    // Painting ends before the pixmap is shared with the cache and the caller.
    p.end();
    QPixmapCache::insert(key, pm);
    return pm;
}

namespace {

// Logical sides. They must stay in ascending order: entrySize() takes the first that covers the
// request and falls back to the last.
constexpr int kIconSizes[] = { 16, 24, 32, 48 };

// An icon of the set drawn when it is first painted, at the one size asked
// for: an icon holds the set's pixmaps at four sizes for two scales, and the
// screens make many icons that are not shown (hidden drawers, pages behind
// the login card). It answers as an icon holding all eight pixmaps does
// (QIcon::addPixmap): the pixmap of the nearest scale (the lower on a tie),
// the smallest size that covers the request
// (the largest when none does), scaled down to fit; other modes as the style
// makes them.
class NamedIconEngine final : public QIconEngine
{
public:
    NamedIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(std::move(color))
    {
    }

    // Uses scale 1. A request of 20x20 picks 24 and is shrunk to 20x20; one of 64x64 gets 48x48,
    // as nothing is enlarged.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        if (isNull())
            return {};
        return fitted(QSize(entrySize(size, 1), entrySize(size, 1)), size);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Scale 1.5 is a tie and gives 1; scale 1.6 gives 2.
        const int entryScale = std::abs(2.0 - scale) < std::abs(1.0 - scale) ? 2 : 1;
        // The requested size is in device pixels. For 40x40 at scale 2 the doubled side 32 is too
        // small and 48 covers it, so named() draws side 24 at ratio 2 and the 48 pixel result is
        // shrunk to 40.
        const int entry = entrySize(size, entryScale);
        QPixmap pm = named(m_name, m_color, entry / entryScale, entryScale);
        if (pm.isNull())
            return pm;
        const QSize target = fitted(pm.size(), size);
        // Modes other than Normal are made by the style from the application palette, so its cache
        // key is part of theirs; without it a theme switch would keep showing old disabled icons.
        // The on/off state has no influence.
        const QString key = QStringLiteral("dovrelai-icon-shown|%1|%2|%3|%4|%5|%6|%7")
                                .arg(m_name, m_color.name(QColor::HexArgb))
                                .arg(entry)
                                .arg(entryScale)
                                .arg(target.width())
                                .arg(target.height())
                                .arg(int(mode))
            + (mode == QIcon::Normal ? QString() : QString::number(QGuiApplication::palette().cacheKey()));
        QPixmap shown;
        if (QPixmapCache::find(key, &shown))
            return shown;
        if (target != pm.size())
            pm = pm.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Styles belong to QApplication; under another application class, or when the style
        // returns nothing, the plain pixmap is used.
        if (mode != QIcon::Normal && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption option(0);
            option.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, pm, &option);
            if (!generated.isNull())
                pm = generated;
        }
        QPixmapCache::insert(key, pm);
        return pm;
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr
            = painter->device() ? painter->device()->devicePixelRatioF() : qApp->devicePixelRatio();
        // The rectangle is logical, while scaledPixmap() expects device pixels, hence the
        // multiplication.
        painter->drawPixmap(rect, scaledPixmap(rect.size() * dpr, mode, state, dpr));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        if (isNull())
            return sizes;
        // Lists both scales, so 32 and 48 appear twice: once as a plain size and once as a doubled
        // 16 or 24.
        for (int size : kIconSizes)
            sizes << QSize(size, size) << QSize(size * 2, size * 2);
        return sizes;
    }
    bool isNull() override { return !hasIcon(m_name); }
    QString key() const override { return QStringLiteral("DovrelAINamedIcon"); }
    // Copies just name and colour; the pixmaps live in the shared cache.
    QIconEngine *clone() const override { return new NamedIconEngine(m_name, m_color); }

private:
    // The side in device pixels of the pixmap held for the request.
    static int entrySize(const QSize &requested, int scale)
    {
        // Areas are compared, not sides: 60x10 is 600 pixels, so 24 (576) is too small and 32 is
        // chosen, which fitted() then reduces to 10x10. The 64-bit product avoids overflow for
        // large requests.
        const qint64 area = qint64(requested.width()) * requested.height();
        for (int size : kIconSizes) {
            if (qint64(size) * scale * size * scale >= area)
                return size * scale;
        }
        return kIconSizes[std::size(kIconSizes) - 1] * scale;
    }
    static QSize fitted(QSize size, const QSize &bound)
    {
        // Only ever shrinks, keeping the shape: 48x48 within 40x30 becomes 30x30.
        if (size.width() > bound.width() || size.height() > bound.height())
            size.scale(bound, Qt::KeepAspectRatio);
        return size;
    }

    QString m_name;
    QColor m_color;
};

} // namespace

// QIcon takes ownership of the engine. Nothing is loaded or drawn yet.
QIcon namedIcon(const QString &name, const QColor &color) { return QIcon(new NamedIconEngine(name, color)); }

void paintNamed(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color)
{
    // The shorter side decides: in a 30x20 rectangle at the origin the icon is 20 wide and starts
    // at x = 5.
    const int size = qRound(std::min(rect.width(), rect.height()));
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = named(name, color, size, dpr);
    if (pm.isNull())
        return;
    const QRectF target(rect.center() - QPointF(size / 2.0, size / 2.0), QSizeF(size, size));
    // The target is in logical units but the source rectangle is in the pixmap's own pixels, so at
    // ratio 2 a side of 20 reads 40.
    painter->drawPixmap(target, pm, QRectF(pm.rect()));
}

void paint(QPainter *painter, const QRectF &rect, Glyph glyph, const QColor &color)
{
    paintNamed(painter, rect, QLatin1String(nameOf(glyph)), color);
}

QPixmap pixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    return named(QLatin1String(nameOf(glyph)), color, size, devicePixelRatio);
}

QIcon icon(Glyph glyph, const QColor &color) { return namedIcon(QLatin1String(nameOf(glyph)), color); }

void setThemedIcon(QAbstractButton *button, const QString &name, QPalette::ColorRole role)
{
    follow(button, [button, name, role] {
        // Always the active group, so the icon's colour does not depend on the button's state when
        // the rule runs; the disabled look comes from the icon engine.
        const QPalette::ColorGroup group = QPalette::Active;
        button->setIcon(namedIcon(name, button->palette().color(group, role)));
    });
}

void setThemedPixmap(QLabel *label, const QString &name, int size, QPalette::ColorRole role)
{
    // Palette and pixel ratio are read each time the rule runs, not when it is set up.
    follow(label, [label, name, size, role] {
        label->setPixmap(
            AppIcons::named(name, label->palette().color(role), size, label->devicePixelRatioF()));
    });
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without a parent the screen's ratio is not known from a widget, so twice the pixels are
    // drawn. The caller then owns the label.
    const qreal dpr = parent ? parent->devicePixelRatioF() : 2.0;
    label->setPixmap(named(name, color, size, dpr));
    // Holds the space even when the name is unknown and the pixmap is null.
    label->setFixedSize(size, size);
    return label;
}

} // namespace AppIcons
