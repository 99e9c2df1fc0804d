#include "shot_layout_check.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "ui/widgets/bottom_sheet.h"
#include "ui/widgets/keyboard_use.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QLineEdit>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

QString pathOf(const QWidget *w)
{
    QStringList parts;
    for (; w; w = w->parentWidget()) {
        parts.prepend(
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        if (w->isWindow())
            break;
    }
    return parts.join(QLatin1Char('/'));
}

QString sizeText(QSize s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }

QString shortText(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.left(40);
}

bool falls(QSize has, QSize needs)
{
    return has.width() + 1 < needs.width() || has.height() + 1 < needs.height();
}

// A label's text cut in width or height.
QString labelFault(const QLabel *label)
{
    if (label->text().isEmpty() || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
        return {};
    const QSize has = label->size();
    QSize needs = label->sizeHint();
    if (label->wordWrap())
        needs = QSize(
            std::min(needs.width(), label->minimumSizeHint().width()), label->heightForWidth(has.width()));
    if (!falls(has, needs))
        return {};
    return QStringLiteral("label %1 \"%2\" is %3, its text needs %4")
        .arg(pathOf(label), shortText(label->text()), sizeText(has), sizeText(needs));
}

// What a push button needs for its text and icon. The button's own size
// hint is no measure: styles give any button with text at least 80 px.
QSize pushButtonNeeds(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.features = QStyleOptionButton::None;
    if (button->isFlat())
        option.features |= QStyleOptionButton::Flat;
    if (button->menu())
        option.features |= QStyleOptionButton::HasMenu;
    if (button->isDefault() || button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    int width = text.width();
    int height = text.height();
    if (!button->icon().isNull()) {
        width += button->iconSize().width() + 4;
        height = std::max(height, button->iconSize().height());
    }
    // Measured without the text itself, so that no minimum width applies.
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(width, height), button);
}

// A button's, check box's or radio button's text cut.
QString buttonFault(const QAbstractButton *button)
{
    // A button laid out with labels of its own (a settings row) shows its
    // text through them, wrapped as they wrap; its text is only what it says.
    if (button->text().isEmpty() || button->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored
        || button->layout())
        return {};
    QSize needs;
    if (const auto *push = qobject_cast<const QPushButton *>(button))
        needs = pushButtonNeeds(push);
    else if (const auto *tool = qobject_cast<const QToolButton *>(button))
        needs = tool->toolButtonStyle() == Qt::ToolButtonIconOnly ? QSize() : tool->sizeHint();
    else if (qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button))
        needs = button->sizeHint();
    if (!needs.isValid() || !falls(button->size(), needs))
        return {};
    return QStringLiteral("button %1 \"%2\" is %3, its text needs %4")
        .arg(pathOf(button), shortText(button->text()), sizeText(button->size()), sizeText(needs));
}

// A tab whose label is cut (elided, or squeezed under its text).
QString tabFault(const QTabBar *bar)
{
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i) || bar->tabText(i).isEmpty())
            continue;
        const QRect rect = bar->tabRect(i);
        if (!bar->rect().contains(rect))
            continue; // scrolled away, not cut
        const int space = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar);
        int needs = bar->fontMetrics().size(Qt::TextShowMnemonic, bar->tabText(i)).width() + space;
        if (!bar->tabIcon(i).isNull())
            needs += bar->iconSize().width() + 4;
        for (const QTabBar::ButtonPosition side : { QTabBar::LeftSide, QTabBar::RightSide }) {
            if (const QWidget *button = bar->tabButton(i, side))
                needs += button->width();
        }
        if (rect.width() + 2 < needs)
            return QStringLiteral("tab %1 \"%2\" is %3 px wide, its label needs %4")
                .arg(pathOf(bar), shortText(bar->tabText(i)))
                .arg(rect.width())
                .arg(needs);
    }
    return {};
}

// Header sections narrower than their titles (only those wholly in view:
// a section scrolled half away is not cut).
QString headerFault(const QHeaderView *header)
{
    if (header->orientation() != Qt::Horizontal || !header->model())
        return {};
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        const int left = header->sectionViewportPosition(logical);
        const int size = header->sectionSize(logical);
        if (left < 0 || left + size > header->viewport()->width())
            continue;
        const QString title = header->model()->headerData(logical, Qt::Horizontal).toString();
        const int needs = header->sectionSizeHint(logical);
        if (!title.isEmpty() && size + 1 < needs)
            return QStringLiteral("header %1 \"%2\" is %3 px wide, its title needs %4")
                .arg(pathOf(header), shortText(title))
                .arg(size)
                .arg(needs);
    }
    return {};
}

// Table and tree cells in view whose text is cut (wrapped out of sight, or a
// word elided), one per column.
QStringList cellFaults(const QAbstractItemView *view)
{
    QStringList faults;
    const auto *table = qobject_cast<const QTableView *>(view);
    const auto *tree = qobject_cast<const QTreeView *>(view);
    if ((!table && !tree) || !view->model())
        return faults;
    const QHeaderView *header = table ? table->horizontalHeader() : tree->header();
    const bool wraps = table ? table->wordWrap() : tree->wordWrap();
    const QRect port = view->viewport()->rect();
    QSet<int> faultyColumns;
    for (int y = 0; y < port.height();) {
        const QModelIndex first = view->indexAt(QPoint(1, y));
        if (!first.isValid())
            break;
        const int rowHeight = std::max(1, view->visualRect(first).height());
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (header->isSectionHidden(column) || faultyColumns.contains(column))
                continue;
            const QModelIndex index = first.siblingAtColumn(column);
            const QRect rect = view->visualRect(index);
            if (!index.isValid() || !port.contains(rect) || view->indexWidget(index))
                continue;
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            bool cut = false;
            QString needsText;
            if (wraps) {
                const int margin
                    = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
                const QRect room = rect.adjusted(margin, 0, -margin, 0);
                const QRect needs = view->fontMetrics().boundingRect(
                    QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
                // A word wider than the cell does not wrap: it is elided.
                cut = rect.height() + 1 < needs.height() || needs.width() > room.width();
                needsText = needs.width() > room.width()
                    ? QStringLiteral("%1 px").arg(needs.width() + 2 * margin)
                    : QStringLiteral("%1 px high").arg(needs.height());
            } else {
                const int needs = view->sizeHintForIndex(index).width();
                cut = rect.width() + 1 < needs;
                needsText = QStringLiteral("%1 px").arg(needs);
            }
            if (cut) {
                faultyColumns.insert(column);
                faults << QStringLiteral("cell %1 (row %2, column %3) \"%4\" is %5, its text needs %6")
                              .arg(pathOf(view))
                              .arg(index.row())
                              .arg(column)
                              .arg(shortText(text), sizeText(rect.size()), needsText);
            }
        }
        y += rowHeight;
    }
    return faults;
}

// What a column of a table needs: its title, and its cells' text on one
// line (or their widgets).
int columnNeeds(const QTableView *view, int column)
{
    const QHeaderView *header = view->horizontalHeader();
    int needs = header->sectionSizeHint(column);
    const int rows = std::min(view->model()->rowCount(view->rootIndex()), 200);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = view->model()->index(row, column, view->rootIndex());
        const QWidget *cell = view->indexWidget(index);
        needs = std::max(needs, cell ? cell->sizeHint().width() : view->sizeHintForIndex(index).width());
    }
    return needs;
}

// A table that scrolls sideways (a column cut at its edge, more beyond it)
// although its columns' contents would fit side by side: one column holds
// far more than it needs.
QString columnsFault(const QTableView *view)
{
    const QHeaderView *header = view->horizontalHeader();
    const int room = view->viewport()->width();
    if (!view->model() || header->length() <= room)
        return {};
    int needed = 0;
    int widest = -1;
    int widestSpare = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int needs = columnNeeds(view, column);
        needed += needs;
        if (header->sectionSize(column) - needs > widestSpare) {
            widestSpare = header->sectionSize(column) - needs;
            widest = column;
        }
    }
    if (needed > room || widest < 0)
        return {};
    return QStringLiteral(
        "table %1 scrolls sideways (its columns take %2 px of %3) though their contents need %4: "
        "column %5 \"%6\" has %7 px to spare")
        .arg(pathOf(view))
        .arg(header->length())
        .arg(room)
        .arg(needed)
        .arg(widest)
        .arg(shortText(view->model()->headerData(widest, Qt::Horizontal).toString()))
        .arg(widestSpare);
}

// A table that fits its width but gives one column far more than it holds
// while another wraps or cuts its text: the room is in the wrong column.
QString columnRoomFault(const QTableView *view)
{
    const QHeaderView *header = view->horizontalHeader();
    if (!view->model() || view->model()->rowCount(view->rootIndex()) == 0
        || header->length() > view->viewport()->width() + 1)
        return {};
    int shortColumn = -1;
    int shortfall = 0;
    int spareColumn = -1;
    int spare = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int gap = header->sectionSize(column) - columnNeeds(view, column);
        if (-gap > shortfall) {
            shortfall = -gap;
            shortColumn = column;
        }
        if (gap > spare) {
            spare = gap;
            spareColumn = column;
        }
    }
    // A few pixels short is no fault, nor is a little room left in a column
    // of a set width.
    if (shortColumn < 0 || spareColumn < 0 || shortfall < 12 || spare < 100)
        return {};
    const auto title = [view](int column) {
        return shortText(view->model()->headerData(column, Qt::Horizontal).toString());
    };
    return QStringLiteral("table %1: column %2 \"%3\" is %4 px short of its text while column %5 \"%6\" "
                          "has %7 px to spare")
        .arg(pathOf(view))
        .arg(shortColumn)
        .arg(title(shortColumn))
        .arg(shortfall)
        .arg(spareColumn)
        .arg(title(spareColumn))
        .arg(spare);
}

double luminance(QRgb rgb) { return ColourContrast::luminance(QColor(rgb)); }

double contrast(QRgb a, QRgb b) { return ColourContrast::ratio(QColor(a), QColor(b)); }

bool hasWords(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool isBarrier(const QWidget *w) { return w->objectName() == QLatin1String("dialogBarrier"); }

// Calls `visit(above)` for every visible widget stacked above w or above one
// of its parents (up to root); stops when visit returns true.
template <typename Visit> bool anyStackedAbove(const QWidget *w, const QWidget *root, Visit visit)
{
    for (const QWidget *at = w; at && at != root; at = at->parentWidget()) {
        const QWidget *parent = at->parentWidget();
        if (!parent)
            break;
        const QObjectList &siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(at)) + 1; i < siblings.size(); ++i) {
            const auto *above = qobject_cast<const QWidget *>(siblings[i]);
            if (above && above->isVisible() && above->geometry().intersects(at->geometry()) && visit(above))
                return true;
        }
    }
    return false;
}

// The dialog a window's barriers are there for, when the picture shows it.
const QWidget *shownDialogOver(QWidget *window, const QList<QWidget *> &shownWith)
{
    QDialog *dialog = MessageDialogs::dialogOver(window);
    return dialog && shownWith.contains(dialog) ? dialog : nullptr;
}

// Under a dimming layer (a dialog's barrier with its dialog in the picture,
// a drawer's scrim, a bottom sheet's backdrop) raised over it: the text is
// not meant to be read there.
bool underDimming(const QWidget *w, const QWidget *root, bool dialogShown)
{
    return anyStackedAbove(w, root, [dialogShown](const QWidget *above) {
        return (dialogShown && isBarrier(above)) || above->objectName().endsWith(QLatin1String("Scrim"))
            || qobject_cast<const BottomSheet *>(above);
    });
}

// What is drawn over w, in root's coordinates: the widgets stacked above it
// or above one of its parents (a neighbouring tile laid over it, say), which
// let no clicks through. Their pixels are neither the text nor its ground.
QList<QRect> coveringRects(const QWidget *w, const QWidget *root)
{
    QList<QRect> rects;
    anyStackedAbove(w, root, [&](const QWidget *above) {
        // A barrier dims what is under it; it does not hide it.
        if (!above->isWindow() && !above->testAttribute(Qt::WA_TransparentForMouseEvents)
            && !isBarrier(above))
            rects << QRect(above->mapTo(root, QPoint(0, 0)), above->size());
        return false;
    });
    return rects;
}

// Text too faint against what is behind it. The ground is the colour most
// of the widget's pixels have (those no other widget is drawn over: text
// wholly covered is not seen); the text is at most as strong as the pixel
// that differs from it most (smoothing of glyph edges only lowers it), so a
// text found faint here is faint on screen. Large text (24 px, or 19 px
// bold) needs 3:1, other text 4.5:1; disabled controls need none.
QString contrastFault(const QWidget *w, const QWidget *root, const QImage &picture, bool dialogShown)
{
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(w))
        text = label->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        text = button->text();
    if (!w->isEnabled() || !hasWords(text) || underDimming(w, root, dialogShown))
        return {};
    const QRect shown = w->visibleRegion().boundingRect();
    if (shown.width() < 4 || shown.height() < 4)
        return {};
    // A row scrolled almost out of view shows less than a line of its text.
    if (shown.height() < w->height() && shown.height() < w->fontMetrics().height())
        return {};
    const qreal dpr = picture.devicePixelRatio();
    const QRect area = QRect(QPointF(QPointF(w->mapTo(root, shown.topLeft())) * dpr).toPoint(),
        (QSizeF(shown.size()) * dpr).toSize())
                           .intersected(picture.rect());
    if (area.isEmpty())
        return {};
    const QList<QRect> covering = coveringRects(w, root);
    const auto covered = [&](int x, int y) {
        const QPoint at(int(x / dpr), int(y / dpr));
        return std::any_of(
            covering.cbegin(), covering.cend(), [at](const QRect &r) { return r.contains(at); });
    };
    QHash<QRgb, int> counts;
    const int step = std::max(1, int(std::sqrt(double(area.width()) * area.height() / 40000.0)));
    for (int y = area.top(); y <= area.bottom(); y += step) {
        for (int x = area.left(); x <= area.right(); x += step) {
            if (!covered(x, y))
                ++counts[picture.pixel(x, y) | 0xFF000000];
        }
    }
    if (counts.isEmpty())
        return {};
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    double strongest = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        strongest = std::max(strongest, contrast(it.key(), ground));
    const QFontInfo font(w->font());
    const bool large = font.pixelSize() >= 24 || (font.pixelSize() >= 19 && font.weight() >= QFont::DemiBold);
    const double needs = large ? 3.0 : 4.5;
    if (strongest >= needs)
        return {};
    // A button filled in the primary colour is named so: its white text is
    // the theme's own choice.
    const bool onPrimary = qobject_cast<const QAbstractButton *>(w)
        && ground == (root->palette().color(QPalette::Highlight).rgb() | 0xFF000000);
    return QStringLiteral("text %1 \"%2\" has a contrast of %3:1 against %4%5, it needs %6:1")
        .arg(pathOf(w), shortText(text), QString::number(strongest, 'f', 2), QColor(ground).name(),
            onPrimary ? QStringLiteral(" (the primary fill)") : QString())
        .arg(needs);
}

// The rows of a list or table in view whose own text colour (a log's warning
// line, say) stands too faint on their ground: the row's own ground, else
// the view's (alternate) base. Measured from the colours the rows are
// drawn in; a selected row is drawn in the selection's and is left out.
QStringList itemTextFaults(const QAbstractItemView *view, const QWidget *root, bool dialogShown)
{
    QStringList faults;
    const QAbstractItemModel *model = view->model();
    if (!model || !view->isEnabled() || underDimming(view, root, dialogShown))
        return faults;
    const QRect shown = view->viewport()->rect();
    const QModelIndex top = view->indexAt(shown.topLeft() + QPoint(1, 1));
    const int firstRow = top.isValid() ? top.row() : 0;
    const QItemSelectionModel *selection = view->selectionModel();
    const auto *table = qobject_cast<const QTableView *>(view);
    const auto *tree = qobject_cast<const QTreeView *>(view);
    const bool alternate = view->alternatingRowColors();
    for (int row = firstRow; row < model->rowCount(); ++row) {
        bool anyInView = false;
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QRect rect = view->visualRect(index);
            if (!rect.intersects(shown))
                continue;
            anyInView = true;
            const QVariant foreground = model->data(index, Qt::ForegroundRole);
            const QString text = model->data(index, Qt::DisplayRole).toString();
            if (!foreground.isValid() || !hasWords(text) || (selection && selection->isSelected(index)))
                continue;
            const QColor ink = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                               : foreground.value<QColor>();
            if (!ink.isValid())
                continue;
            const QVariant background = model->data(index, Qt::BackgroundRole);
            QColor ground = view->viewport()->palette().color(
                alternate && row % 2 == 1 ? QPalette::AlternateBase : QPalette::Base);
            if (background.isValid() && background.value<QBrush>().style() != Qt::NoBrush)
                ground = background.value<QBrush>().color();
            const double ratio = contrast(ink.rgb(), ground.rgb());
            if (ratio >= 4.5)
                continue;
            const QString place = table || (tree && model->columnCount() > 1)
                ? QStringLiteral("row %1, column %2").arg(row).arg(column)
                : QStringLiteral("row %1").arg(row);
            faults << QStringLiteral(
                "text %1 (%2) \"%3\" has its colour %4 on %5, a contrast of %6:1, it needs 4.5:1")
                          .arg(pathOf(view), place, shortText(text), ink.name(), ground.name(),
                              QString::number(ratio, 'f', 2));
        }
        if (!anyInView && row > firstRow)
            break;
    }
    return faults;
}

// A dialog's button drawn against the dialog's edge, with no margin.
QString flushButtonFault(const QAbstractButton *button, const QWidget *root)
{
    if (!qobject_cast<const QDialog *>(root) || !qobject_cast<const QPushButton *>(button)
        || qobject_cast<const QPushButton *>(button)->isFlat())
        return {};
    // In a scrolled area the edge is where the scrolling cuts it, not a margin.
    for (const QWidget *at = button->parentWidget(); at && at != root; at = at->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(at))
            return {};
    }
    const QRect rect(button->mapTo(root, QPoint(0, 0)), button->size());
    const int margin = 4;
    QStringList edges;
    if (rect.left() < margin)
        edges << QStringLiteral("left");
    if (root->width() - rect.right() - 1 < margin)
        edges << QStringLiteral("right");
    if (root->height() - rect.bottom() - 1 < margin)
        edges << QStringLiteral("bottom");
    if (edges.isEmpty())
        return {};
    return QStringLiteral("button %1 \"%2\" touches the dialog's %3 edge")
        .arg(pathOf(button), shortText(button->text()), edges.join(QStringLiteral(" and ")));
}

// A scroll area squashed well below its content while the window has room.
QString scrollFault(const QScrollArea *scroll)
{
    const QWidget *content = scroll->widget();
    if (!content)
        return {};
    const QSize view = scroll->viewport()->size();
    const QSize needs = content->minimumSizeHint().expandedTo(content->minimumSize());
    const QSize window = scroll->window()->size();
    const bool squashedTall = view.height() < std::min(needs.height(), window.height() / 3);
    const bool squashedWide = view.width() < std::min(needs.width(), window.width() / 3);
    if (!squashedTall && !squashedWide)
        return {};
    return QStringLiteral("scroll area %1 shows %2 of content that needs %3, in a %4 window")
        .arg(pathOf(scroll), sizeText(view), sizeText(needs), sizeText(window));
}

// A scroll area whose content goes on past its lower edge shows a scroll bar:
// without one a row cut at the edge gives no sign that more follows.
QString hiddenScrollFault(const QScrollArea *scroll)
{
    const QWidget *content = scroll->widget();
    if (!content || !content->isVisible())
        return {};
    const int shownBottom = scroll->viewport()->height();
    const int contentBottom = content->geometry().bottom() + 1;
    if (contentBottom <= shownBottom + 2 || scroll->verticalScrollBar()->isVisible())
        return {};
    return QStringLiteral("scroll area %1 cuts its content at %2 px of %3 and shows no scroll bar")
        .arg(pathOf(scroll))
        .arg(shownBottom)
        .arg(contentBottom);
}

// A laid-out widget (a page, a card) below its layout's minimum while its
// window is at least its own minimum: a parent without a layout, or a manual
// size, squashed it.
QString minimumFault(const QWidget *w)
{
    if (!w->layout() || w->isWindow())
        return {};
    const QSize needs = w->minimumSizeHint().expandedTo(w->minimumSize());
    if (!needs.isValid() || !falls(w->size(), needs))
        return {};
    const QWidget *window = w->window();
    const QSize windowNeeds = window->minimumSizeHint();
    if (windowNeeds.isValid()
        && (window->width() < windowNeeds.width() || window->height() < windowNeeds.height()))
        return {}; // the window itself has no room
    return QStringLiteral("%1 is %2, its content needs %3")
        .arg(pathOf(w), sizeText(w->size()), sizeText(needs));
}

void collectLaidOut(const QLayout *layout, QList<QWidget *> &into)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget(); w && w->isVisible())
            into << w;
        else if (const QLayout *inner = item->layout())
            collectLaidOut(inner, into);
    }
}

// Widgets of one layout drawn over each other: the layout was given less
// than it needs, or a widget was moved by hand.
QString overlapFault(const QWidget *w)
{
    const QLayout *layout = w->layout();
    if (!layout || qobject_cast<const QStackedLayout *>(layout))
        return {};
    QList<QWidget *> laidOut;
    collectLaidOut(layout, laidOut);
    for (int i = 0; i < laidOut.size(); ++i) {
        for (int j = i + 1; j < laidOut.size(); ++j) {
            if (laidOut[i]->parentWidget() != laidOut[j]->parentWidget())
                continue;
            const QRect common = laidOut[i]->geometry().intersected(laidOut[j]->geometry());
            if (common.width() > 2 && common.height() > 2)
                return QStringLiteral("%1 and %2 overlap by %3")
                    .arg(pathOf(laidOut[i]), pathOf(laidOut[j]), sizeText(common.size()));
        }
    }
    return {};
}

// A window whose content cannot shrink to the smallest screen.
QString windowSizeFault(const QWidget *root)
{
    if (!root->isWindow()
        || (!qobject_cast<const QDialog *>(root) && !qobject_cast<const QMainWindow *>(root)))
        return {};
    const QSize needs = root->minimumSizeHint().expandedTo(root->minimumSize());
    if (needs.width() <= kSmallScreenRoom.width() && needs.height() <= kSmallScreenRoom.height())
        return {};
    return QStringLiteral(
        "window %1 needs at least %2, more than an 800x600 screen holds (%3 inside a frame)")
        .arg(pathOf(root), sizeText(needs), sizeText(kSmallScreenRoom));
}

bool isEditorOrList(const QWidget *w)
{
    if (qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QTextEdit *>(w))
        return true;
    if (qobject_cast<const QAbstractItemView *>(w) && !qobject_cast<const QHeaderView *>(w))
        return true;
    // A page that scrolls while the dialog has room to spare.
    if (const auto *scroll = qobject_cast<const QScrollArea *>(w))
        return scroll->verticalScrollBar()->maximum() > 0;
    return false;
}

// Marks the rows of root that visible widgets cover, within [top, bottom):
// the widgets that draw (a text editor or a list whole, the leaves of a
// layout); a container counts only through what it holds, a scroll area's
// page through what shows of it.
void coverRows(const QWidget *root, const QWidget *w, QVector<const QWidget *> &covered, int top, int bottom)
{
    for (QObject *child : w->children()) {
        auto *c = qobject_cast<QWidget *>(child);
        if (!c || c->isWindow() || !c->isVisible())
            continue;
        const int from = std::max(top, c->mapTo(root, QPoint(0, 0)).y());
        const int to = std::min(bottom, c->mapTo(root, QPoint(0, c->height())).y());
        if (from >= to)
            continue;
        if (const auto *scroll = qobject_cast<QScrollArea *>(c); scroll && scroll->widget()) {
            coverRows(root, scroll->widget(), covered, from, to);
            continue;
        }
        if ((c->layout() || qobject_cast<QTabWidget *>(c)) && !qobject_cast<QAbstractScrollArea *>(c)) {
            coverRows(root, c, covered, from, to);
            continue;
        }
        for (int y = from; y < to; ++y)
            covered[y] = c;
    }
}

// Whether w is an editor or a list, or lies in one.
bool inEditorOrList(const QWidget *w, const QWidget *root)
{
    for (; w && w != root; w = w->parentWidget()) {
        if (isEditorOrList(w))
            return true;
    }
    return false;
}

// A dialog with a wide band of nothing across it right below an editor or
// a list (or a page that scrolls): that one was not given the room. Room at
// the end of a list of rows is the list's own.
QString emptyBandFault(QWidget *root)
{
    if (!qobject_cast<QDialog *>(root))
        return {};
    QVector<const QWidget *> covered(root->height(), nullptr);
    coverRows(root, root, covered, 0, root->height());
    // Between the first and the last covered row: the margins do not count.
    int first = 0;
    while (first < covered.size() && !covered[first])
        ++first;
    int last = int(covered.size()) - 1;
    while (last > first && !covered[last])
        --last;
    int bestStart = 0;
    int bestLength = 0;
    for (int y = first; y <= last;) {
        if (covered[y]) {
            ++y;
            continue;
        }
        const int start = y;
        while (y <= last && !covered[y])
            ++y;
        if (y - start > bestLength && inEditorOrList(covered[start - 1], root)) {
            bestLength = y - start;
            bestStart = start;
        }
    }
    if (bestLength < std::max(100, root->height() / 5))
        return {};
    const QWidget *above = covered[bestStart - 1];
    return QStringLiteral("dialog %1 (%2) leaves %3 px empty across it (from y %4) below %5")
        .arg(pathOf(root), sizeText(root->size()))
        .arg(bestLength)
        .arg(bestStart)
        .arg(pathOf(above));
}

// A barrier dims the window while its dialog is open over it; one shown
// with no dialog in the picture dims the window for nothing (or for a
// dialog the picture left out).
QString barrierFault(QWidget *root, const QList<QWidget *> &shownWith)
{
    if (!root->isWindow())
        return {};
    int barriers = 0;
    for (QObject *child : root->children()) {
        const auto *w = qobject_cast<const QWidget *>(child);
        barriers += w && isBarrier(w) && w->isVisible() ? 1 : 0;
    }
    if (barriers == 0 || shownDialogOver(root, shownWith))
        return {};
    return QStringLiteral("%1 dimming layer(s) cover %2 with no dialog over them in the picture")
        .arg(barriers)
        .arg(pathOf(root));
}

// A widget laid over an input the user types into (a notice, a panel
// placed by hand) while that input is not dimmed: what the user types is
// hidden. Widgets that let clicks through (a focus ring) cover nothing.
QString coveredInputFault(const QWidget *input, const QWidget *root, bool dialogShown)
{
    if (!KeyboardUse::takesTyping(input) || underDimming(input, root, dialogShown))
        return {};
    const QRect shown = input->visibleRegion().boundingRect();
    if (shown.isEmpty())
        return {};
    const QRect area(input->mapTo(root, shown.topLeft()), shown.size());
    QString fault;
    anyStackedAbove(input, root, [&](const QWidget *above) {
        if (above->isWindow() || above->testAttribute(Qt::WA_TransparentForMouseEvents) || isBarrier(above))
            return false;
        const QRect common = QRect(above->mapTo(root, QPoint(0, 0)), above->size()).intersected(area);
        if (common.width() <= 4 || common.height() <= 4)
            return false;
        fault = QStringLiteral("%1 is drawn over the input %2 (%3 of it)")
                    .arg(pathOf(above), pathOf(input), sizeText(common.size()));
        return true;
    });
    return fault;
}

// A short text left-aligned and centred in height in a box far taller than
// it: it floats in the middle of an empty area instead of starting at the
// top where the eye looks for it.
QString floatingTextFault(const QLabel *label)
{
    if (label->text().isEmpty() || !label->isVisible())
        return {};
    const Qt::Alignment align = label->alignment();
    const Qt::Alignment horizontal = align & Qt::AlignHorizontal_Mask;
    if (!(align & Qt::AlignVCenter) || (horizontal & (Qt::AlignHCenter | Qt::AlignRight)))
        return {};
    const int needs = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    const int has = label->height();
    if (needs <= 0 || has < 3 * needs || has - needs < 100)
        return {};
    return QStringLiteral("text %1 \"%2\" floats mid-height in a %3 box (it needs %4 px of its height)")
        .arg(pathOf(label), shortText(label->text()), sizeText(label->size()))
        .arg(needs);
}

// The colour most of a widget's own pixels have in root's picture.
QRgb commonColour(const QWidget *w, const QWidget *root, const QImage &picture)
{
    const qreal dpr = picture.devicePixelRatio();
    const QRect shown = w->visibleRegion().boundingRect();
    const QRect area = QRect(QPointF(QPointF(w->mapTo(root, shown.topLeft())) * dpr).toPoint(),
        (QSizeF(shown.size()) * dpr).toSize())
                           .intersected(picture.rect());
    QHash<QRgb, int> counts;
    const int step = std::max(1, int(std::sqrt(double(area.width()) * area.height() / 40000.0)));
    for (int y = area.top(); y <= area.bottom(); y += step) {
        for (int x = area.left(); x <= area.right(); x += step)
            ++counts[picture.pixel(x, y) | 0xFF000000];
    }
    QRgb common = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    }
    return common;
}

// In the dark theme, a page of tabs whose ground is lighter than the
// theme's background (the tab frame's grey showing through a page that
// paints no ground of its own).
QString lightPageFault(const QWidget *w, const QWidget *root, const QImage &picture)
{
    const QColor background = QApplication::palette().color(QPalette::Window);
    if (background.lightness() >= 128)
        return {};
    const auto *tabs = qobject_cast<const QTabWidget *>(w);
    const QWidget *page = tabs ? tabs->currentWidget() : nullptr;
    if (!page || !page->isVisible() || page->width() < 40 || page->height() < 40)
        return {};
    const QRgb ground = commonColour(page, root, picture);
    if (luminance(ground) <= luminance(background.rgb()) || contrast(ground, background.rgb()) < 1.3)
        return {};
    return QStringLiteral("page %1 is %2 in the dark theme, lighter than its background %3")
        .arg(pathOf(page), QColor(ground).name(), background.name());
}

// The keyboard's focus ring drawn where the focus is not.
QString focusRingFault(const QWidget *w, const QWidget *root)
{
    if (w->objectName() != QLatin1String("focusRing"))
        return {};
    const QWidget *focus = QApplication::focusWidget();
    if (focus && focus->isVisible() && focus->window() == root->window()
        && focus->parentWidget() == w->parentWidget() && w->geometry().intersects(focus->geometry()))
        return {};
    return QStringLiteral("focus ring %1 is drawn around no focused control (the focus is on %2)")
        .arg(pathOf(w), focus ? pathOf(focus) : QStringLiteral("nothing"));
}

// A dialog's default button (the one Enter presses and the style rings) on
// a button that does not answer the dialog: an action among its content, a
// help or other side button of its button box, or a button of its bottom
// row other than the last one.
QString defaultButtonFault(const QPushButton *button, const QWidget *root)
{
    if (!qobject_cast<const QDialog *>(root) || !button->isDefault() || !button->isVisible())
        return {};
    const auto fault = [&](const QString &why) {
        return QStringLiteral("default button %1 \"%2\" %3")
            .arg(pathOf(button), shortText(button->text()), why);
    };
    for (const QWidget *at = button->parentWidget(); at && at != root; at = at->parentWidget()) {
        if (const auto *box = qobject_cast<const QDialogButtonBox *>(at)) {
            switch (box->buttonRole(const_cast<QPushButton *>(button))) {
            case QDialogButtonBox::AcceptRole:
            case QDialogButtonBox::RejectRole:
            case QDialogButtonBox::DestructiveRole:
            case QDialogButtonBox::YesRole:
            case QDialogButtonBox::NoRole:
                return {};
            default:
                return fault(QStringLiteral("has a side role in its button box"));
            }
        }
    }
    // The bottom row: the push buttons level with the lowest one.
    QList<const QPushButton *> buttons;
    for (const QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->isVisible() && b->window() == root)
            buttons << b;
    }
    const auto rectOf = [root](const QWidget *b) { return QRect(b->mapTo(root, QPoint(0, 0)), b->size()); };
    int lowest = 0;
    for (const QPushButton *b : buttons)
        lowest = std::max(lowest, rectOf(b).center().y());
    const QRect mine = rectOf(button);
    if (mine.top() > lowest || mine.bottom() < lowest)
        return fault(QStringLiteral("is not in the dialog's bottom row of buttons"));
    for (const QPushButton *b : buttons) {
        const QRect other = rectOf(b);
        if (b != button && other.top() <= lowest && other.bottom() >= lowest && other.left() > mine.left())
            return fault(QStringLiteral("is not the last of the dialog's bottom row (\"%1\" follows it)")
                             .arg(shortText(b->text())));
    }
    return {};
}

// A confirmation's default button (the one Enter presses) on its
// destructive answer: marked so, in the button box's destructive role, or
// named as one beside a cancelling button. The safe answer is the default.
QString destructiveDefaultFault(const QPushButton *button, const QWidget *root)
{
    if (!qobject_cast<const QDialog *>(root) || !button->isDefault() || !button->isVisible())
        return {};
    bool destructive = button->property("destructive").toBool();
    const QDialogButtonBox *box = nullptr;
    for (const QWidget *at = button->parentWidget(); at && at != root && !box; at = at->parentWidget())
        box = qobject_cast<const QDialogButtonBox *>(at);
    if (box && box->buttonRole(const_cast<QPushButton *>(button)) == QDialogButtonBox::DestructiveRole)
        destructive = true;
    static const QStringList words { QStringLiteral("delete"), QStringLiteral("remove"),
        QStringLiteral("reset"), QStringLiteral("logout"), QStringLiteral("log out"),
        QStringLiteral("discard"), QStringLiteral("clear"), QStringLiteral("löschen"),
        QStringLiteral("entfernen"), QStringLiteral("zurücksetzen"), QStringLiteral("abmelden"),
        QStringLiteral("verwerfen") };
    const QString text = button->text().remove(u'&').trimmed().toLower();
    bool beside = false;
    for (const QPushButton *other : root->findChildren<QPushButton *>()) {
        const QString t = other->text().remove(u'&').trimmed().toLower();
        beside |= other != button && other->isVisible()
            && (t == QLatin1String("cancel") || t == QLatin1String("abbrechen")
                || (box
                    && box->buttonRole(const_cast<QPushButton *>(other)) == QDialogButtonBox::RejectRole));
    }
    if (beside
        && std::any_of(words.cbegin(), words.cend(), [&](const QString &w) { return text.startsWith(w); }))
        destructive = true;
    if (!destructive)
        return {};
    return QStringLiteral("default button %1 \"%2\" is the destructive answer; Enter must not press it")
        .arg(pathOf(button), shortText(button->text()));
}

// Whether a style sheet set on an ancestor of w has a rule with a border
// that may reach w: declarations with no selector, or a selector whose last
// part names w's class, one of its bases, "*" or w's object name.
bool sheetBordersFrame(const QString &sheet, const QWidget *w)
{
    if (!sheet.contains(QLatin1String("border")))
        return false;
    const auto names = [w](const QString &selector) {
        // The last compound selector, without its states and sub-controls.
        static const QRegularExpression between(QStringLiteral("[\\s>+~]+"));
        const QStringList parts = selector.split(between, Qt::SkipEmptyParts);
        const QString last = parts.isEmpty() ? QString() : parts.constLast().section(u':', 0, 0);
        const QString id = last.contains(u'#') ? last.section(u'#', 1) : QString();
        QString type = last.section(u'#', 0, 0).section(u'[', 0, 0);
        const bool exact = type.startsWith(u'.');
        if (exact)
            type.remove(0, 1);
        if (!id.isEmpty() && id != w->objectName())
            return false;
        if (type.isEmpty() || type == QLatin1String("*"))
            return true;
        if (exact)
            return type == QLatin1String(w->metaObject()->className());
        for (const QMetaObject *m = w->metaObject(); m; m = m->superClass()) {
            if (type == QLatin1String(m->className()))
                return true;
        }
        return false;
    };
    qsizetype from = 0;
    while (from < sheet.size()) {
        const qsizetype open = sheet.indexOf(u'{', from);
        if (open < 0)
            // Declarations with no selector apply to the widget and all in it.
            return sheet.mid(from).contains(QLatin1String("border"));
        const qsizetype close = sheet.indexOf(u'}', open);
        const QString selectors = sheet.mid(from, open - from);
        const QString body = sheet.mid(open + 1, close < 0 ? -1 : close - open - 1);
        if (body.contains(QLatin1String("border"))) {
            for (const QString &one : selectors.split(u',', Qt::SkipEmptyParts)) {
                if (names(one.trimmed()))
                    return true;
            }
        }
        if (close < 0)
            break;
        from = close + 1;
    }
    return false;
}

// A framed box (a styled, plain or sunken panel drawn by the style) with a
// side whose edge does not show in the picture: along the side, no pixel in
// the frame's own band differs from what is around the box. At a fractional
// scale a line on a half pixel is painted over by what fills the box.
QString frameEdgeFault(const QWidget *w, const QWidget *root, const QImage &picture)
{
    const auto *frame = qobject_cast<const QFrame *>(w);
    if (!frame || frame->frameWidth() <= 0 || !frame->styleSheet().isEmpty() || w->width() < 24
        || w->height() < 24 || !w->visibleRegion().boundingRect().contains(w->rect()))
        return {};
    const QFrame::Shape shape = frame->frameShape();
    if (shape != QFrame::StyledPanel && shape != QFrame::Box && shape != QFrame::Panel
        && shape != QFrame::WinPanel)
        return {};
    // A style sheet up the tree that gives this frame a border draws it
    // itself (a sheet for other kinds of widget does not).
    for (const QWidget *at = w->parentWidget(); at; at = at->parentWidget()) {
        if (sheetBordersFrame(at->styleSheet(), w))
            return {};
    }
    const qreal dpr = picture.devicePixelRatio();
    const QRectF r(QPointF(w->mapTo(root, QPoint(0, 0))) * dpr, QSizeF(w->size()) * dpr);
    const auto at = [&](qreal x, qreal y) -> std::optional<QRgb> {
        const QPoint p(int(std::floor(x)), int(std::floor(y)));
        if (!picture.rect().contains(p))
            return std::nullopt;
        return picture.pixel(p);
    };
    const auto differs = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))
            > 12;
    };
    // Each side: from outside (-) to inside (+) across the border.
    struct Side {
        const char *name;
        QPointF from;
        QPointF along;
        QPointF in;
    };
    const qreal inset = 6 * dpr;
    const QList<Side> sides { { "top", r.topLeft(), { r.width(), 0 }, { 0, 1 } },
        { "bottom", r.bottomLeft() + QPointF(0, -0.01), { r.width(), 0 }, { 0, -1 } },
        { "left", r.topLeft(), { 0, r.height() }, { 1, 0 } },
        { "right", r.topRight() + QPointF(-0.01, 0), { 0, r.height() }, { -1, 0 } } };
    // Only the band where the style draws the frame: content that starts a
    // little further in (a filled button, a coloured box) is not its edge.
    const qreal band = frame->frameWidth() * dpr + 1;
    QStringList missing;
    for (const Side &side : sides) {
        bool shown = false;
        bool judged = false;
        for (const qreal share : { 0.3, 0.5, 0.7 }) {
            const QPointF base = side.from + side.along * share;
            const auto outside = at(base.x() - side.in.x() * 3 * dpr, base.y() - side.in.y() * 3 * dpr);
            if (!outside || !at(base.x() + side.in.x() * inset, base.y() + side.in.y() * inset))
                continue;
            judged = true;
            for (qreal d = 0; d <= band && !shown; d += 1) {
                const auto p = at(base.x() + side.in.x() * d, base.y() + side.in.y() * d);
                shown = p && differs(*p, *outside);
            }
            if (shown)
                break;
        }
        if (judged && !shown)
            missing << QLatin1String(side.name);
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("framed box %1 shows no %2 edge")
        .arg(pathOf(w), missing.join(QStringLiteral(", ")));
}

// A divider (a line frame) drawn in the full text colour: a heavy rule
// where a quiet one belongs.
QString heavyDividerFault(const QWidget *w, const QWidget *root, const QImage &picture)
{
    const auto *line = qobject_cast<const QFrame *>(w);
    if (!line || (line->frameShape() != QFrame::HLine && line->frameShape() != QFrame::VLine)
        || w->width() < 2 || w->height() < 2)
        return {};
    // The theme's text colour, as the window has it (a line's own sheet
    // may have given it a quieter one).
    const QRgb text = root->palette().color(QPalette::WindowText).rgb();
    const qreal dpr = picture.devicePixelRatio();
    const QPoint origin = w->mapTo(root, QPoint(0, 0));
    const bool across = line->frameShape() == QFrame::HLine;
    // Across the line at its middle: the darkest-to-text pixel.
    for (int d = 0; d < (across ? w->height() : w->width()); ++d) {
        const QPointF at = across ? QPointF(origin.x() + w->width() / 2.0, origin.y() + d + 0.5)
                                  : QPointF(origin.x() + d + 0.5, origin.y() + w->height() / 2.0);
        const QPoint p = (at * dpr).toPoint();
        if (!picture.rect().contains(p))
            continue;
        const QRgb shown = picture.pixel(p);
        if (std::abs(qRed(shown) - qRed(text)) + std::abs(qGreen(shown) - qGreen(text))
                + std::abs(qBlue(shown) - qBlue(text))
            <= 9)
            return QStringLiteral("divider %1 is drawn in the text colour %2")
                .arg(pathOf(w), QColor(text).name());
    }
    return {};
}

// The grey of a pixel: the mean of its channels.
int greyOf(QRgb rgb) { return (qRed(rgb) + qGreen(rgb) + qBlue(rgb)) / 3; }

// Whether a column of a control's face, inside its edge, runs from light to
// dark (or back) in steady steps: the stock style's bevel. A flat face holds
// one colour; an icon or a text breaks the steady run.
bool bevelledColumn(const QImage &picture, int x, int top, int bottom)
{
    if (x < 0 || x >= picture.width() || top < 0 || bottom >= picture.height() || bottom - top < 8)
        return false;
    int direction = 0;
    int changes = 0;
    int previous = greyOf(picture.pixel(x, top));
    for (int y = top + 1; y <= bottom; ++y) {
        const int grey = greyOf(picture.pixel(x, y));
        const int step = grey - previous;
        previous = grey;
        if (std::abs(step) <= 2 && step != 0) {
            ++changes;
            if (direction == 0)
                direction = step;
            else if ((step > 0) != (direction > 0))
                return false;
        } else if (step != 0)
            return false;
    }
    const int span = std::abs(greyOf(picture.pixel(x, top)) - greyOf(picture.pixel(x, bottom)));
    return changes >= 5 && span >= 6;
}

// A button or a combo box whose face is a vertical gradient (the stock
// bevel) where every other control is flat: read on both sides of its face,
// clear of its edge and of its text or icon.
QString bevelFault(const QWidget *w, const QWidget *root, const QImage &picture)
{
    if (!qobject_cast<const QToolButton *>(w) && !qobject_cast<const QComboBox *>(w)
        && !qobject_cast<const QPushButton *>(w))
        return {};
    if (w->width() < 12 || w->height() < 14 || !w->visibleRegion().boundingRect().contains(w->rect()))
        return {};
    const qreal dpr = picture.devicePixelRatio();
    const QPoint origin = w->mapTo(root, QPoint(0, 0));
    const int top = int(std::ceil((origin.y() + 4) * dpr));
    const int bottom = int(std::floor((origin.y() + w->height() - 4) * dpr));
    const int left = int(std::round((origin.x() + 2.5) * dpr));
    const int right = int(std::round((origin.x() + w->width() - 2.5) * dpr));
    if (!bevelledColumn(picture, left, top, bottom) || !bevelledColumn(picture, right, top, bottom))
        return {};
    return QStringLiteral("control %1 has a bevelled face (%2 at its top, %3 at its bottom)")
        .arg(pathOf(w), QColor(picture.pixel(left, top)).name(), QColor(picture.pixel(left, bottom)).name());
}

// A push button with a face of its own: whether it is filled (its face, the
// colour most of its pixels have, a strong colour, not a grey) and how round
// its corner is (how far in from its left edge its face starts on its top
// row, against the ground beside it).
struct ButtonFace {
    const QPushButton *button = nullptr;
    bool filled = false;
    QRgb fill = 0;
    qreal corner = 0;
};

// How far in from a face's left edge (box, in logical pixels) its top row
// starts to differ from the ground beside it: 0 for a square corner, more
// the rounder it is.
std::optional<qreal> cornerOf(const QImage &picture, const QRect &box, QRgb ground)
{
    const qreal dpr = picture.devicePixelRatio();
    const int row = int(std::floor((box.y() + 0.5) * dpr));
    const int from = int(std::floor(box.x() * dpr));
    const int to = int(std::floor((box.x() + box.width() / 2.0) * dpr));
    const auto apart = [ground](QRgb c) {
        return std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground))
            + std::abs(qBlue(c) - qBlue(ground));
    };
    int x = from;
    while (x < to && x < picture.width() && row >= 0 && row < picture.height()
        && apart(picture.pixel(x, row)) < 48)
        ++x;
    if (x >= to)
        return std::nullopt;
    return (x - from) / dpr;
}

std::optional<ButtonFace> buttonFace(const QPushButton *button, const QWidget *root, const QImage &picture)
{
    if (!button->isEnabled() || button->width() < 16 || button->height() < 16
        || !button->visibleRegion().boundingRect().contains(button->rect()))
        return std::nullopt;
    const qreal dpr = picture.devicePixelRatio();
    const QPoint origin = button->mapTo(root, QPoint(0, 0));
    const QPoint beside = (QPointF(origin.x() - 2, origin.y() + button->height() / 2.0) * dpr).toPoint();
    if (!picture.rect().contains(beside))
        return std::nullopt;
    const QRgb ground = picture.pixel(beside);
    const QRgb fill = commonColour(button, root, picture);
    const QColor colour(fill);
    // A button on a ground of its own colour has no face of its own.
    const bool filled = colour.hsvSaturationF() >= 0.5 && colour.valueF() >= 0.35 && fill != ground;
    if (button->isFlat() && !filled)
        return std::nullopt;
    const std::optional<qreal> corner = cornerOf(picture, QRect(origin, button->size()), ground);
    if (!corner)
        return std::nullopt;
    return ButtonFace { button, filled, fill, *corner };
}

// The corner of the style's own push button at a scale, measured as above.
qreal styleCorner(qreal dpr)
{
    static QHash<int, qreal> measured;
    const int key = int(std::round(dpr * 100));
    if (const auto it = measured.constFind(key); it != measured.cend())
        return *it;
    QWidget ground;
    ground.resize(120, 60);
    ground.setAutoFillBackground(true);
    QPushButton button(QStringLiteral("OK"), &ground);
    button.setGeometry(10, 10, 90, 32);
    QPixmap shown(QSize(120, 60) * dpr);
    shown.setDevicePixelRatio(dpr);
    ground.render(&shown);
    const QImage picture = shown.toImage();
    const QRgb beside = picture.pixel((QPointF(8, 26) * dpr).toPoint());
    const qreal corner = cornerOf(picture, button.geometry(), beside).value_or(0);
    measured.insert(key, corner);
    return corner;
}

// Filled controls of one picture that do not share the one look: a fill in
// a shade of the primary colour that is not the primary itself, or a corner
// rounder or squarer than the style's own push button's.
QStringList filledLookFaults(const QList<QWidget *> &all, const QWidget *root, const QImage &picture)
{
    QList<ButtonFace> faces;
    for (const QWidget *w : all) {
        const auto *button = qobject_cast<const QPushButton *>(w);
        if (!button || !w->isVisible() || w->window() != root->window())
            continue;
        if (const auto face = buttonFace(button, root, picture))
            faces << *face;
    }
    QStringList faults;
    const QColor primary = root->palette().color(QPalette::Highlight);
    for (const ButtonFace &face : std::as_const(faces)) {
        const QColor fill(face.fill);
        const int hueApart = std::abs(fill.hsvHue() - primary.hsvHue());
        if (face.filled && face.fill != primary.rgb() && std::min(hueApart, 360 - hueApart) <= 12)
            faults << QStringLiteral("filled control %1 is filled %2, not the primary %3")
                          .arg(pathOf(face.button), fill.name(), primary.name());
    }
    for (const ButtonFace &face : std::as_const(faces)) {
        const qreal corner = styleCorner(picture.devicePixelRatio());
        if (face.filled && std::abs(face.corner - corner) > 1.0)
            faults << QStringLiteral(
                "filled control %1 has its corner %2 px in, the style's push buttons %3 px")
                          .arg(pathOf(face.button), QString::number(face.corner, 'f', 1),
                              QString::number(corner, 'f', 1));
    }
    return faults;
}

// The strongest contrast against ground among count device pixels of a
// picture from a point on to the right.
double strongestAgainst(const QImage &picture, QPoint from, int count, QRgb ground)
{
    double strongest = 1.0;
    for (int i = 0; i < count; ++i) {
        const QPoint p(from.x() + i, from.y());
        if (picture.rect().contains(p))
            strongest = std::max(strongest, contrast(picture.pixel(p) | 0xFF000000, ground | 0xFF000000));
    }
    return strongest;
}

// The box of a control whose edge a user has to see to find it (a field, a
// text editor, a spin box, a combo box, a plain button, a check box's
// indicator), in the control's own coordinates; empty for the others and
// for those drawn without an edge (a flat or filled button, a frameless
// field).
QRect edgedBox(const QWidget *w, const QWidget *root, const QImage &picture)
{
    if (const auto *field = qobject_cast<const QLineEdit *>(w))
        return field->hasFrame() ? w->rect() : QRect();
    if (const auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->hasFrame() ? w->rect() : QRect();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return spin->hasFrame() ? w->rect() : QRect();
    if (qobject_cast<const QTextEdit *>(w) || qobject_cast<const QPlainTextEdit *>(w))
        return static_cast<const QFrame *>(w)->frameShape() == QFrame::NoFrame ? QRect() : w->rect();
    // A check box of its own drawing (a switch) has no indicator box.
    if (const auto *box = qobject_cast<const QCheckBox *>(w);
        box && box->metaObject() == &QCheckBox::staticMetaObject) {
        QStyleOptionButton option;
        option.initFrom(box);
        return w->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, w);
    }
    // A field's own buttons (its actions) sit inside the field's edge; a
    // button of its own drawing (a chip) is not the style's.
    const auto *tool = qobject_cast<const QToolButton *>(w);
    if (tool
        && (tool->autoRaise() || qobject_cast<const QLineEdit *>(w->parentWidget())
            || tool->metaObject() != &QToolButton::staticMetaObject))
        return {};
    const auto *push = qobject_cast<const QPushButton *>(w);
    if (push && push->isFlat())
        return {};
    if (!tool && !push)
        return {};
    // A filled button shows by its fill, not by an edge.
    const QColor face(commonColour(w, root, picture));
    return face.hsvSaturationF() >= 0.5 && face.valueF() >= 0.35 ? QRect() : w->rect();
}

// A control whose edge stands less than 3:1 off the colour just outside it:
// read at the middle of its left side, the strongest of its first pixels
// against the ground two pixels out.
QString controlEdgeFault(const QWidget *w, const QWidget *root, const QImage &picture, bool dialogShown)
{
    // Under a dialog's dimming layer every edge is dimmed with its ground.
    if (!w->isEnabled() || w->hasFocus() || w == root || underDimming(w, root, dialogShown))
        return {};
    const QRect box = edgedBox(w, root, picture);
    if (box.width() < 8 || box.height() < 8 || !w->visibleRegion().boundingRect().contains(box))
        return {};
    const qreal dpr = picture.devicePixelRatio();
    const QPoint origin = w->mapTo(root, box.topLeft());
    const qreal middle = origin.y() + box.height() / 2.0;
    const QPoint outside = (QPointF(origin.x() - 2, middle) * dpr).toPoint();
    if (!picture.rect().contains(outside))
        return {};
    const QRgb ground = picture.pixel(outside);
    const QPoint from(int(std::floor((origin.x() - 0.5) * dpr)), int(std::floor(middle * dpr)));
    const double edge = strongestAgainst(picture, from, int(std::ceil(3.5 * dpr)), ground);
    if (edge >= 3.0)
        return {};
    return QStringLiteral("control %1 has an edge of %2:1 against %3 beside it (a control's edge needs 3:1)")
        .arg(pathOf(w), QString::number(edge, 'f', 2), QColor(ground).name());
}

// The colour of the picture at a point of w (in w's coordinates).
std::optional<QRgb> pixelAt(const QImage &picture, const QWidget *w, const QWidget *root, QPointF at)
{
    const QPoint p = ((QPointF(w->mapTo(root, QPoint(0, 0))) + at) * picture.devicePixelRatio()).toPoint();
    if (!picture.rect().contains(p))
        return std::nullopt;
    return picture.pixel(p) | 0xFF000000;
}

// A scroll bar whose thumb stands less than 3:1 off its track: read at the
// middle of the thumb and of the longer stretch of track beside it.
QString scrollThumbFault(const QWidget *w, const QWidget *root, const QImage &picture, bool dialogShown)
{
    const auto *bar = qobject_cast<const QScrollBar *>(w);
    // Under a dialog's dimming layer the thumb is dimmed with its track.
    if (!bar || !bar->isEnabled() || bar->maximum() <= bar->minimum() || underDimming(w, root, dialogShown)
        || !w->visibleRegion().boundingRect().contains(w->rect()))
        return {};
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->orientation() == Qt::Horizontal
        ? bar->invertedAppearance() != (bar->layoutDirection() == Qt::RightToLeft)
        : bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    const QStyle *style = bar->style();
    const QRect slider
        = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect before
        = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubPage, bar);
    const QRect after
        = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddPage, bar);
    const bool horizontal = bar->orientation() == Qt::Horizontal;
    const auto length = [horizontal](const QRect &r) { return horizontal ? r.width() : r.height(); };
    const QRect page = length(before) >= length(after) ? before : after;
    // A thumb that leaves no track to read against.
    if (slider.isEmpty() || length(page) < 6)
        return {};
    const auto thumb = pixelAt(picture, w, root, QRectF(slider).center());
    const auto track = pixelAt(picture, w, root, QRectF(page).center());
    if (!thumb || !track)
        return {};
    const double ratio = contrast(*thumb, *track);
    if (ratio >= 3.0)
        return {};
    return QStringLiteral("scroll bar %1 has its thumb %2 on its track %3, %4:1 (a thumb needs 3:1)")
        .arg(pathOf(w), QColor(*thumb).name(), QColor(*track).name(), QString::number(ratio, 'f', 2));
}

// A switch whose track stands less than 3:1 off the ground beside it: read
// on the track clear of its thumb, against the ground just above it.
QString switchTrackFault(const QWidget *w, const QWidget *root, const QImage &picture, bool dialogShown)
{
    const auto *toggle = qobject_cast<const ToggleSwitch *>(w);
    // A focused switch is ringed in the primary colour around its track.
    if (!toggle || !toggle->isEnabled() || toggle->hasFocus() || underDimming(w, root, dialogShown)
        || !w->visibleRegion().boundingRect().contains(w->rect()))
        return {};
    const QRectF track = toggle->trackRect();
    const qreal cap = track.height() / 2;
    // The thumb sits at the end the state puts it.
    const QPointF clear(toggle->isChecked() ? track.left() + cap : track.right() - cap, track.center().y());
    const auto fill = pixelAt(picture, w, root, clear);
    const auto ground = pixelAt(picture, w, root, QPointF(track.center().x(), track.top() - 1.5));
    if (!fill || !ground)
        return {};
    const double ratio = contrast(*fill, *ground);
    if (ratio >= 3.0)
        return {};
    return QStringLiteral("switch %1 (%2) has its track %3 on %4, %5:1 (a switch's track needs 3:1)")
        .arg(pathOf(w), toggle->isChecked() ? QStringLiteral("on") : QStringLiteral("off"),
            QColor(*fill).name(), QColor(*ground).name(), QString::number(ratio, 'f', 2));
}

// A divider (a line frame, grey) that stands out as strongly as a control's
// edge (3:1 off its ground: screens of such lines read as wireframes), or
// that hardly shows: dividers take the scheme's quiet line.
QString dividerFault(const QWidget *w, const QWidget *root, const QImage &picture)
{
    const auto *line = qobject_cast<const QFrame *>(w);
    if (!line || (line->frameShape() != QFrame::HLine && line->frameShape() != QFrame::VLine)
        || w->width() < 2 || w->height() < 2 || !w->visibleRegion().boundingRect().contains(w->rect()))
        return {};
    const qreal dpr = picture.devicePixelRatio();
    const QPoint origin = w->mapTo(root, QPoint(0, 0));
    const bool across = line->frameShape() == QFrame::HLine;
    // The ground a pixel before the line's box, across it.
    const QPointF before = across ? QPointF(origin.x() + w->width() / 2.0, origin.y() - 1)
                                  : QPointF(origin.x() - 1, origin.y() + w->height() / 2.0);
    const QPoint outside = (before * dpr).toPoint();
    if (!picture.rect().contains(outside))
        return {};
    const QRgb ground = picture.pixel(outside);
    const QPoint from = across
        ? QPoint(int(std::floor((origin.x() + w->width() / 2.0) * dpr)), int(std::floor(origin.y() * dpr)))
        : QPoint(int(std::floor(origin.x() * dpr)), int(std::floor((origin.y() + w->height() / 2.0) * dpr)));
    const int span = int(std::ceil((across ? w->height() : w->width()) * dpr));
    // The line's own colour: the pixel across it that stands out most.
    double strongest = 1.0;
    QRgb drawn = ground;
    for (int i = 0; i < span; ++i) {
        const QPoint p = across ? QPoint(from.x(), from.y() + i) : QPoint(from.x() + i, from.y());
        if (!picture.rect().contains(p))
            continue;
        const double ratio = contrast(picture.pixel(p) | 0xFF000000, ground | 0xFF000000);
        if (ratio > strongest) {
            strongest = ratio;
            drawn = picture.pixel(p);
        }
    }
    // A coloured rule is an accent of its own, not a divider.
    if (QColor(drawn).hsvSaturationF() > 0.3)
        return {};
    if (strongest > 3.0)
        return QStringLiteral("divider %1 is %2 on %3, %4:1: as strong as a control's edge")
            .arg(pathOf(w), QColor(drawn).name(), QColor(ground).name(), QString::number(strongest, 'f', 2));
    if (strongest < 1.2)
        return QStringLiteral("divider %1 hardly shows: %2:1 on %3")
            .arg(pathOf(w), QString::number(strongest, 'f', 2), QColor(ground).name());
    return {};
}

// A label that stands out as a heading: bold (or a bold rich text) and with
// letters in it, not a figure.
bool headingLike(const QLabel *label)
{
    const QString text = label->text().trimmed();
    const bool bold = label->font().weight() >= QFont::DemiBold || text.startsWith(QLatin1String("<b>"));
    return bold && !text.isEmpty() && text.size() <= 60
        && std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
}

// The capital height of a label's text, in logical pixels.
qreal capitalHeight(const QLabel *label) { return QFontMetricsF(label->font()).capHeight(); }

// A dialog's title: the label the one title style marks, or else (a look
// from before it) the topmost heading-like line in the dialog's top band.
const QLabel *dialogTitleOf(const QWidget *root)
{
    if (!qobject_cast<const QDialog *>(root))
        return nullptr;
    const QLabel *topmost = nullptr;
    int top = 72;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->window() != root)
            continue;
        if (label->property("dialogTitle").toBool())
            return label;
        const int y = label->mapTo(root, QPoint(0, 0)).y();
        if (y < top && headingLike(label)) {
            top = y;
            topmost = label;
        }
    }
    return topmost;
}

struct SeenTitle {
    QString path;
    QString text;
    qreal height = 0;
};

// The first dialog title of the run: every other title is measured by it.
std::optional<SeenTitle> &firstTitle()
{
    static std::optional<SeenTitle> first;
    return first;
}

// A dialog title of another size than the run's first one, or one no larger
// than a section heading of its own dialog.
QStringList dialogTitleFaults(const QWidget *root)
{
    const QLabel *title = dialogTitleOf(root);
    if (!title)
        return {};
    QStringList faults;
    const SeenTitle seen { pathOf(title), shortText(title->text()), capitalHeight(title) };
    std::optional<SeenTitle> &first = firstTitle();
    if (!first)
        first = seen;
    else if (std::abs(first->height - seen.height) > 0.5)
        faults << QStringLiteral("dialog title %1 \"%2\" is %3 px high, the title %4 \"%5\" %6 px")
                      .arg(seen.path, seen.text, QString::number(seen.height, 'f', 1), first->path,
                          first->text, QString::number(first->height, 'f', 1));
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label == title || !label->isVisible() || label->window() != root || !headingLike(label)
            || label->mapTo(root, QPoint(0, 0)).y() <= title->mapTo(root, QPoint(0, 0)).y())
            continue;
        if (capitalHeight(label) >= seen.height - 0.25) {
            faults << QStringLiteral("dialog title %1 \"%2\" is no larger than its section heading %3 \"%4\"")
                          .arg(seen.path, seen.text, pathOf(label), shortText(label->text()));
            break;
        }
    }
    return faults;
}

// The scroll area whose content holds w, nearest first: a field inside a
// field of its own (a combo box's line edit) is no field of the area.
const QScrollArea *formOf(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox *>(p) || qobject_cast<const QAbstractSpinBox *>(p))
            return nullptr;
        if (const auto *area = qobject_cast<const QScrollArea *>(p))
            return area;
    }
    return nullptr;
}

bool isField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w)
        || qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QTextEdit *>(w)
        || qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QPushButton *>(w)
        || qobject_cast<const QToolButton *>(w);
}

// Fields of a scrolling form that reach its shown vertical scroll bar: a
// field's edge against the bar reads as one control.
QStringList scrollBarGapFaults(const QScrollArea *scroll)
{
    const QScrollBar *bar = scroll->verticalScrollBar();
    const QWidget *content = scroll->widget();
    if (!content || !bar->isVisibleTo(scroll))
        return {};
    const QRect barBox(bar->mapTo(scroll, QPoint(0, 0)), bar->size());
    const QWidget *viewport = scroll->viewport();
    const QRect shown(viewport->mapTo(scroll, QPoint(0, 0)), viewport->size());
    QStringList faults;
    for (const QWidget *w : content->findChildren<QWidget *>()) {
        if (!isField(w) || !w->isVisibleTo(content) || formOf(w) != scroll)
            continue;
        const QRect box(w->mapTo(scroll, QPoint(0, 0)), w->size());
        if (!box.intersects(shown))
            continue;
        const int gap = barBox.left() - (box.right() + 1);
        if (gap < 4)
            faults << QStringLiteral("field %1 is %2 px from the scroll bar of %3")
                          .arg(pathOf(w))
                          .arg(gap)
                          .arg(pathOf(scroll));
    }
    return faults;
}

// A scroll area that, scrolled to its end, cuts a text of its content with
// its bottom edge: the last line can never be read whole. (Without a scroll
// bar, a cut is hiddenScrollFault's.)
QString cutLastRowFault(const QScrollArea *scroll)
{
    const QWidget *content = scroll->widget();
    const QScrollBar *bar = scroll->verticalScrollBar();
    if (!content || !content->isVisibleTo(scroll) || !bar->isVisibleTo(scroll))
        return {};
    // The content's rows the view shows at the end of its scroll.
    const int bottom = bar->maximum() + scroll->viewport()->height();
    for (const QWidget *w : content->findChildren<QWidget *>()) {
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(w))
            text = label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            text = button->text();
        if (text.trimmed().isEmpty() || !w->isVisibleTo(content))
            continue;
        const QRect box(w->mapTo(content, QPoint(0, 0)), w->size());
        if (box.top() + 2 < bottom && box.bottom() + 1 > bottom + 2)
            return QStringLiteral(
                "scroll area %1 cuts \"%2\" at its end (its view ends at %3, the text at %4)")
                .arg(pathOf(scroll), shortText(text))
                .arg(bottom)
                .arg(box.bottom() + 1);
    }
    return {};
}

// Gathers the interface's texts whose German differs from their English.
struct EnglishTexts {
    const AppLocalizations &en = AppLocalizations::forLocale(QLocale(QLocale::English));
    const AppLocalizations &de = AppLocalizations::forLocale(QLocale(QLocale::German));
    QSet<QString> english;
    void add(QString (AppLocalizations::*text)() const)
    {
        const QString e = (en.*text)();
        if (e != (de.*text)() && e.size() > 2)
            english.insert(e);
    }
    // Texts with parameters: their English is not a fixed string.
    template <typename Other> void add(Other) { }
};

const QSet<QString> &englishOnlyTexts()
{
    static const QSet<QString> texts = [] {
        EnglishTexts collector;
#define DOVRELAI_COLLECT_TEXT(name, parameters) collector.add(&AppLocalizations::name);
        DOVRELAI_APP_TEXTS(DOVRELAI_COLLECT_TEXT)
#undef DOVRELAI_COLLECT_TEXT
        return collector.english;
    }();
    return texts;
}

// The words of a text (runs of letters, at least two), in lower case; the
// marks of rich text left out.
QStringList wordsOf(QString text)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    text.remove(tag);
    QStringList words;
    QString word;
    const auto end = [&] {
        if (word.size() >= 2)
            words << word;
        word.clear();
    };
    for (const QChar c : std::as_const(text)) {
        if (c.isLetter())
            word += c.toLower();
        else
            end();
    }
    end();
    return words;
}

// Small words that make a sentence English and are no German words.
const char *const kEnglishSmallWords[] = { "the", "and", "or", "of", "to", "is", "are", "be", "been", "could",
    "would", "should", "can", "cannot", "not", "with", "for", "from", "this", "that", "these", "your", "you",
    "it", "its", "has", "have", "into", "on", "at", "by", "if", "yet", "please", "there", "when" };

// A sentence written in English: a text of the program that bypassed its
// translations (a literal at the call site). Three words at least, two of
// them small English words. Names and labels ("Prompt", "Temperature", a
// model's name) are no sentences; a German sentence has none of them.
bool readsAsEnglish(const QString &text)
{
    const QStringList words = wordsOf(text);
    if (words.size() < 3)
        return false;
    static const QSet<QString> small = [] {
        QSet<QString> set;
        for (const char *w : kEnglishSmallWords)
            set.insert(QString::fromLatin1(w));
        return set;
    }();
    return std::count_if(words.cbegin(), words.cend(), [](const QString &w) { return small.contains(w); })
        >= 2;
}

// In a German picture, a text of the interface shown in its English: one of
// its translated texts, or a sentence that reads as English.
QString englishTextFault(const QWidget *w)
{
    if (AppLocalizations::currentLocale().language() != QLocale::German)
        return {};
    QStringList shown;
    if (const auto *label = qobject_cast<const QLabel *>(w))
        shown << label->text();
    else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        shown << button->text();
    else if (const auto *bar = qobject_cast<const QTabBar *>(w)) {
        for (int i = 0; i < bar->count(); ++i)
            shown << bar->tabText(i);
    } else if (const auto *header = qobject_cast<const QHeaderView *>(w);
               header && header->model() && header->orientation() == Qt::Horizontal) {
        for (int i = 0; i < header->count(); ++i)
            shown << header->model()->headerData(i, Qt::Horizontal).toString();
    }
    for (const QString &text : std::as_const(shown)) {
        if (englishOnlyTexts().contains(text.trimmed()) || readsAsEnglish(text))
            return QStringLiteral("text %1 \"%2\" is English in a German picture")
                .arg(pathOf(w), shortText(text));
    }
    return {};
}

} // namespace

void forgetDialogTitles() { firstTitle().reset(); }

QStringList layoutFaults(QWidget *root, const QList<QWidget *> &shownWith)
{
    QStringList faults;
    const bool dialogShown = shownDialogOver(root, shownWith) != nullptr;
    if (const QString fault = barrierFault(root, shownWith); !fault.isEmpty())
        faults << fault;
    if (const QString fault = windowSizeFault(root); !fault.isEmpty())
        faults << fault;
    if (const QString fault = emptyBandFault(root); !fault.isEmpty())
        faults << fault;
    QList<QWidget *> all { root };
    all += root->findChildren<QWidget *>();
    const QImage picture = root->grab().toImage();
    faults << filledLookFaults(all, root, picture);
    faults << dialogTitleFaults(root);
    for (QWidget *w : all) {
        if (!w->isVisible() || (w != root && w->window() != root->window()))
            continue;
        if (const QString faint = contrastFault(w, root, picture, dialogShown); !faint.isEmpty())
            faults << faint;
        if (const auto *view = qobject_cast<const QAbstractItemView *>(w))
            faults << itemTextFaults(view, root, dialogShown);
        for (const QString &fault : { coveredInputFault(w, root, dialogShown),
                 lightPageFault(w, root, picture), focusRingFault(w, root), englishTextFault(w) }) {
            if (!fault.isEmpty())
                faults << fault;
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (const QString floating = floatingTextFault(label); !floating.isEmpty())
                faults << floating;
        }
        if (auto *push = qobject_cast<QPushButton *>(w)) {
            if (const QString wrong = defaultButtonFault(push, root); !wrong.isEmpty())
                faults << wrong;
            if (const QString wrong = destructiveDefaultFault(push, root); !wrong.isEmpty())
                faults << wrong;
        }
        if (const QString edge = frameEdgeFault(w, root, picture); !edge.isEmpty())
            faults << edge;
        if (const QString heavy = heavyDividerFault(w, root, picture); !heavy.isEmpty())
            faults << heavy;
        if (const QString bevel = bevelFault(w, root, picture); !bevel.isEmpty())
            faults << bevel;
        for (const QString &line : { controlEdgeFault(w, root, picture, dialogShown),
                 dividerFault(w, root, picture), scrollThumbFault(w, root, picture, dialogShown),
                 switchTrackFault(w, root, picture, dialogShown) }) {
            if (!line.isEmpty())
                faults << line;
        }
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            if (const QString flush = flushButtonFault(button, root); !flush.isEmpty())
                faults << flush;
        }
        QString fault;
        if (auto *label = qobject_cast<QLabel *>(w))
            fault = labelFault(label);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            fault = buttonFault(button);
        else if (auto *bar = qobject_cast<QTabBar *>(w))
            fault = tabFault(bar);
        else if (auto *header = qobject_cast<QHeaderView *>(w))
            fault = headerFault(header);
        else if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            fault = scrollFault(scroll);
            if (fault.isEmpty())
                fault = hiddenScrollFault(scroll);
            faults << scrollBarGapFaults(scroll);
            if (const QString cut = cutLastRowFault(scroll); !cut.isEmpty())
                faults << cut;
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(w))
            faults << cellFaults(view);
        if (auto *table = qobject_cast<QTableView *>(w); table && fault.isEmpty())
            fault = columnsFault(table);
        if (auto *table = qobject_cast<QTableView *>(w); table && fault.isEmpty())
            fault = columnRoomFault(table);
        if (fault.isEmpty())
            fault = minimumFault(w);
        if (fault.isEmpty())
            fault = overlapFault(w);
        if (!fault.isEmpty())
            faults << fault;
    }
    return faults;
}
