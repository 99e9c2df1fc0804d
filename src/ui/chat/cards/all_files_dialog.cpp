/*
 * Lists files in a dialog with a search field and reports the one clicked. Typing rebuilds the
 * visible rows from the full list, which itself stays unchanged, and an empty result switches to a
 * page with a message. A click closes the dialog and then sends the path, which the helper
 * function at the end passes on to its caller's callback.
 */
#include "ui/chat/cards/all_files_dialog.h"

#include "ui/widgets/small_widgets.h"
#include "content/file_lists.h"
#include "ui/chat/cards/file_glyphs.h"
#include "icons/app_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QIcon rowIcon(const QString &path, const QColor &color)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    FileGlyphs::paint(
        &painter, QRectF(2, 2, 28, 28), FileLists::_getFileIcon(FileLists::fileName(path)), color);
    return QIcon(pixmap);
}

// Takes a plain function pointer, so a lambda passed here must not capture anything.
QPixmap glyphPixmap(void (*paint)(QPainter *, const QRectF &, const QColor &), int size, const QColor &color)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRectF(0, 0, size, size), color);
    return pixmap;
}

} // namespace

// A window of 1000 by 700, if not below NarrowWidth, gives 900 by 560, placed 50 from the left and
// 70 from the top. In small windows the margin of 32 in total is the tighter limit: a height of
// 100 gives 68, not 80. The lower bound of 0 keeps tiny windows from giving a negative size.
QRect AllFilesDialog::geometryIn(const QRect &window)
{
    if (window.width() < NarrowWidth)
        return window;
    const int w = std::max(0, std::min(int(window.width() * 0.9), window.width() - 32));
    const int h = std::max(0, std::min(int(window.height() * 0.8), window.height() - 32));
    return QRect(window.x() + (window.width() - w) / 2, window.y() + (window.height() - h) / 2, w, h);
}

// Members are set up in the order the class declares them, so m_files must be declared before
// m_filteredFiles, which copies it.
AllFilesDialog::AllFilesDialog(QStringList files, QWidget *parent)
    : QDialog(parent)
    , m_files(std::move(files))
    , m_filteredFiles(m_files)
    , m_search(new QLineEdit(this))
    , m_found(new QLabel(this))
    , m_list(new QListWidget(this))
    , m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("allFilesDialog"));
    setWindowTitle(QStringLiteral("All Files"));
    const QColor accent = palette().color(QPalette::Highlight);
    auto *layout = new QVBoxLayout(this);

    auto *header = new QHBoxLayout;
    auto *folder = new QLabel(this);
    folder->setPixmap(glyphPixmap(&FileGlyphs::paintFolder, 24, accent));
    auto *title = new QLabel(QStringLiteral("All Files (%1)").arg(m_files.size()), this);
    title->setObjectName(QStringLiteral("allFilesTitle"));
    SmallWidgets::makeTitle(title);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    AppIcons::setThemedIcon(close, QStringLiteral("filled/close"));
    close->setToolTip(QStringLiteral("Close"));
    header->addWidget(folder);
    header->addWidget(title, 1);
    header->addWidget(close);
    layout->addLayout(header);

    m_search->setPlaceholderText(QStringLiteral("Search files..."));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(QIcon(glyphPixmap(
                            [](QPainter *p, const QRectF &r, const QColor &c) {
                                p->setRenderHint(QPainter::Antialiasing);
                                p->setPen(QPen(c, 2));
                                // In the 18 pixel square the circle runs from 3 to 10, and the
                                // handle from 14 back to 11, which together make a magnifying
                                // glass.
                                p->drawEllipse(r.adjusted(3, 3, -8, -8));
                                p->drawLine(r.bottomRight() - QPointF(4, 4), r.center() + QPointF(2, 2));
                            },
                            18, palette().color(QPalette::PlaceholderText))),
        QLineEdit::LeadingPosition);
    layout->addWidget(m_search);
    m_found->setObjectName(QStringLiteral("foundLine"));
    m_found->hide();
    layout->addWidget(m_found);

    m_list->setIconSize(QSize(28, 28));
    m_list->setSpacing(2);
    m_list->setUniformItemSizes(true);
    // Becomes index 0, and the "No files found" page index 1; _filterFiles() switches between them
    // by these numbers.
    m_stack->addWidget(m_list);
    auto *empty = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(empty);
    auto *emptyText = new QLabel(QStringLiteral("No files found"), empty);
    emptyText->setObjectName(QStringLiteral("noFilesLabel"));
    emptyText->setAlignment(Qt::AlignCenter);
    QFont large = emptyText->font();
    large.setPointSizeF(large.pointSizeF() * 1.3);
    emptyText->setFont(large);
    emptyLayout->addStretch();
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch();
    m_stack->addWidget(empty);
    layout->addWidget(m_stack, 1);

    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_search, &QLineEdit::textChanged, this, &AllFilesDialog::_filterFiles);
    // The row's text may hold two lines, so the path is read from the item's data and not from
    // what is shown.
    connect(m_list, &QListWidget::itemClicked, this,
        [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
    // Fills the list for the first time; no text change has happened yet that would do it.
    _filterFiles(QString());
}

void AllFilesDialog::_filterFiles(const QString &query)
{
    // Always filters the full list and not the last result, so deleting a letter brings files
    // back.
    m_filteredFiles = FileLists::_filterFiles(m_files, query);
    m_list->clear();
    const QColor color = palette().color(QPalette::Highlight);
    for (const QString &path : m_filteredFiles) {
        const QString name = FileLists::fileName(path);
        auto *item = new QListWidgetItem(
            rowIcon(path, color), name == path ? name : name + QLatin1Char('\n') + path);
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
        m_list->addItem(item);
    }
    // The count is shown only during a search. A query of blanks is not empty, so it shows the
    // line too.
    m_found->setVisible(!query.isEmpty());
    m_found->setText(QStringLiteral("Found %1 of %2 files").arg(m_filteredFiles.size()).arg(m_files.size()));
    m_stack->setCurrentIndex(m_filteredFiles.isEmpty() ? 1 : 0);
}

void AllFilesDialog::choose(const QString &path)
{
    // Closed first, so receivers act with the dialog already gone from the screen. With
    // WA_DeleteOnClose the deletion waits for the event loop, so the object still exists for the
    // signal below.
    accept();
    Q_EMIT fileSelected(path);
}

// Returns at once with the dialog open. The dialog deletes itself when closed, so a caller must
// not keep the pointer beyond that. Without a parent it has no owner window and keeps its default
// geometry.
AllFilesDialog *_showAllFilesDialog(
    QWidget *parent, const QStringList &files, std::function<void(const QString &)> onFileSelected)
{
    QWidget *window = parent ? parent->window() : nullptr;
    auto *dialog = new AllFilesDialog(files, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (window)
        dialog->setGeometry(AllFilesDialog::geometryIn(window->geometry()));
    // The dialog is also the context object, so the callback is released together with it.
    QObject::connect(dialog, &AllFilesDialog::fileSelected, dialog, std::move(onFileSelected));
    dialog->show();
    return dialog;
}
