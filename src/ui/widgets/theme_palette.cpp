#include "ui/widgets/theme_palette.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace ThemePalette {

namespace {

void resolveDown(QWidget *widget)
{
    // The event that makes a widget read its palette again from its parent
    // and the application; a changed palette then reaches the widget as
    // QEvent::PaletteChange.
    QEvent reread(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(widget, &reread);
    for (QObject *child : widget->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow())
            resolveDown(w);
    }
}

void setPaletteSheetsAgain()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        const QString sheet = widget->styleSheet();
        if (!sheet.contains(QLatin1String("palette(")))
            continue;
        widget->setStyleSheet(QString());
        widget->setStyleSheet(sheet);
    }
}

} // namespace

void apply(const QPalette &palette)
{
    QApplication::setPalette(palette);
    for (QWidget *window : QApplication::topLevelWidgets())
        resolveDown(window);
    setPaletteSheetsAgain();
}

namespace {

class Follower : public QObject
{
public:
    Follower(QWidget *widget, std::function<void()> apply, const QString &name)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        setObjectName(name);
        widget->installEventFilter(this);
        m_apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A style sheet set by the rule changes the widget's palette itself.
        if (event->type() == QEvent::PaletteChange && !m_applying) {
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

} // namespace

void follow(QWidget *widget, std::function<void()> apply, const QString &name)
{
    const QString key = QStringLiteral("themeFollower:") + name;
    qDeleteAll(widget->findChildren<QObject *>(key, Qt::FindDirectChildrenOnly));
    new Follower(widget, std::move(apply), key);
}

bool isDark(const QWidget *widget)
{
    // The application's palette for the widget: a style sheet the widget
    // has (a dark ground of its own, say) does not change the theme.
    return QApplication::palette(widget).color(QPalette::Window).lightness() < 128;
}

} // namespace ThemePalette
