#include "ui/widgets/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {

QString colourOf(SnackBar::Kind kind)
{
    switch (kind) {
    case SnackBar::Kind::Success:
        return QStringLiteral("#2e7d32");
    case SnackBar::Kind::Warning:
        return QStringLiteral("#ef6c00");
    case SnackBar::Kind::Failure:
        return QStringLiteral("#c62828");
    case SnackBar::Kind::Info:
        break;
    }
    return QStringLiteral("#323232");
}

} // namespace

SnackBar::SnackBar(QWidget *window, const QString &text, Kind kind)
    : QFrame(window)
    , m_kind(kind)
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("#snackBar { background: %1; border-radius: 6px; } #snackBar QLabel { color: white; }")
                      .arg(colourOf(kind)));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    m_label = new QLabel(text, this);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label);
    window->installEventFilter(this);
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, Kind kind, int durationMs)
{
    if (!anchor)
        return nullptr;
    QWidget *window = anchor->window();
    hideCurrent(window);
    auto *bar = new SnackBar(window, text, kind);
    bar->place();
    bar->QFrame::show();
    bar->raise();
    QTimer::singleShot(durationMs, bar, &QWidget::close);
    return bar;
}

SnackBar *SnackBar::current(QWidget *anchor)
{
    if (!anchor)
        return nullptr;
    const auto bars = anchor->window()->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly);
    for (SnackBar *bar : bars) {
        if (!bar->isHidden())
            return bar;
    }
    return nullptr;
}

void SnackBar::hideCurrent(QWidget *anchor)
{
    if (!anchor)
        return;
    const auto bars = anchor->window()->findChildren<SnackBar *>(QString(), Qt::FindDirectChildrenOnly);
    for (SnackBar *bar : bars) {
        bar->hide();
        bar->deleteLater();
    }
}

QString SnackBar::text() const { return m_label->text(); }

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    const int width = qMin(window->width() - 32, 560);
    m_label->setFixedWidth(qMax(80, width - 32));
    adjustSize();
    resize(width, sizeHint().height());
    move((window->width() - width) / 2, window->height() - height() - 24);
}
