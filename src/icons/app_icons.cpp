#include "icons/app_icons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <functional>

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

// One renderer per icon, kept: icons are drawn on every frame.
QSvgRenderer *rendererOf(const QString &name)
{
    initIconResources();
    static QHash<QString, QSvgRenderer *> renderers;
    auto it = renderers.find(name);
    if (it != renderers.end())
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
    renderers.insert(name, renderer);
    return renderer;
}

// Redraws a widget's icon from its palette when the palette changes.
class PaletteFollower : public QObject
{
public:
    PaletteFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        setObjectName(QStringLiteral("paletteFollower"));
        widget->installEventFilter(this);
        m_apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
            m_apply();
        return false;
    }

private:
    std::function<void()> m_apply;
};

void follow(QWidget *widget, std::function<void()> apply)
{
    // One follower per widget: setting a new icon replaces the old rule.
    const auto old
        = widget->findChildren<QObject *>(QStringLiteral("paletteFollower"), Qt::FindDirectChildrenOnly);
    qDeleteAll(old);
    new PaletteFollower(widget, std::move(apply));
}

} // namespace

bool hasIcon(const QString &name) { return rendererOf(name) != nullptr; }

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
    if (!renderer || size <= 0)
        return {};
    pm = QPixmap(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer->render(&p, QRectF(0, 0, size, size));
    // The set's shapes are black: the colour replaces them where they cover.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, size, size), color);
    p.end();
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon namedIcon(const QString &name, const QColor &color)
{
    QIcon result;
    for (int size : { 16, 24, 32, 48 }) {
        result.addPixmap(named(name, color, size, 1.0));
        result.addPixmap(named(name, color, size, 2.0));
    }
    return result;
}

void paintNamed(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color)
{
    const int size = qRound(std::min(rect.width(), rect.height()));
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = named(name, color, size, dpr);
    if (pm.isNull())
        return;
    const QRectF target(rect.center() - QPointF(size / 2.0, size / 2.0), QSizeF(size, size));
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
        const QPalette::ColorGroup group = QPalette::Active;
        button->setIcon(namedIcon(name, button->palette().color(group, role)));
    });
}

void setThemedPixmap(QLabel *label, const QString &name, int size, QPalette::ColorRole role)
{
    follow(label, [label, name, size, role] {
        label->setPixmap(
            AppIcons::named(name, label->palette().color(role), size, label->devicePixelRatioF()));
    });
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 2.0;
    label->setPixmap(named(name, color, size, dpr));
    label->setFixedSize(size, size);
    return label;
}

} // namespace AppIcons
