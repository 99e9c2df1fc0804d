/*
 * Shows the log of one task run in a modal dialog while a RunMonitor follows the run. The monitor
 * owns the phase and the lines; the dialog only mirrors them. Its changed signal leads to
 * refresh(), which sets spinners, buttons and the visible page, and linesReplaced leads to
 * rebuildLines(), which redraws the rows and then calls refresh() itself. The monitor starts with
 * the first show and not in the constructor, so a poll interval can be set in between.
 */
#include "ui/workflows/task_execution_dialog.h"

#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/snack_bar.h"
#include "workflows/orvix_service.h"
#include "workflows/run_monitor.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Lightness runs from 0 to 255, so 128 is the middle: a window colour of #202020 has 32 and counts
// as dark, white has 255 and does not.
bool isDark(const QWidget *w) { return w->palette().color(QPalette::Window).lightness() < 128; }

QProgressBar *spinner(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An empty range makes Qt draw a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(28, 8);
    return bar;
}

AppIcons::Glyph glyphOf(RunLog::LineType type)
{
    switch (type) {
    case RunLog::LineType::info:
        return AppIcons::Glyph::Info;
    case RunLog::LineType::ai:
        return AppIcons::Glyph::Robot;
    case RunLog::LineType::tool:
        return AppIcons::Glyph::Build;
    case RunLog::LineType::success:
        return AppIcons::Glyph::Check;
    case RunLog::LineType::error:
        return AppIcons::Glyph::Warning;
    case RunLog::LineType::chain:
        return AppIcons::Glyph::Workflows;
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new line type lacks a case.
    return AppIcons::Glyph::Info;
}

} // namespace

QColor TaskExecutionDialog::iconColor(RunLog::LineType type, bool dark)
{
    switch (type) {
    case RunLog::LineType::info:
        return dark ? MaterialColors::blue300 : MaterialColors::blue700;
    case RunLog::LineType::ai:
        return dark ? MaterialColors::cyan300 : MaterialColors::cyan700;
    case RunLog::LineType::tool:
        return dark ? MaterialColors::orange300 : MaterialColors::orange700;
    case RunLog::LineType::success:
        return dark ? MaterialColors::green400 : MaterialColors::green700;
    case RunLog::LineType::error:
        return dark ? MaterialColors::red400 : MaterialColors::red700;
    case RunLog::LineType::chain:
        return dark ? MaterialColors::purple300 : MaterialColors::purple700;
    }
    // For a value outside the enum this is an invalid colour.
    return {};
}

// The shades differ from those of iconColor() for the sake of contrast: paler than the icon on a
// dark window, such as purple100 beside purple300, and as dark or darker on a light one.
QColor TaskExecutionDialog::textColor(RunLog::LineType type, bool dark)
{
    switch (type) {
    case RunLog::LineType::info:
        return dark ? MaterialColors::blueGrey200 : MaterialColors::blueGrey700;
    case RunLog::LineType::ai:
        return dark ? MaterialColors::cyan100 : MaterialColors::cyan900;
    case RunLog::LineType::tool:
        return dark ? MaterialColors::orange100 : MaterialColors::orange900;
    case RunLog::LineType::success:
        return dark ? QColor(Qt::white) : MaterialColors::green900;
    case RunLog::LineType::error:
        return dark ? MaterialColors::red100 : MaterialColors::red900;
    case RunLog::LineType::chain:
        return dark ? MaterialColors::purple100 : MaterialColors::purple900;
    }
    return {};
}

// Creates all widgets before the first connection, because refresh() touches nearly all of them.
// The monitor is a child of the dialog and is destroyed with it.
TaskExecutionDialog::TaskExecutionDialog(
    qint64 taskId, QString taskName, OrvixService *service, QWidget *parent)
    : QDialog(parent)
    , m_taskName(std::move(taskName))
    , m_monitor(new RunMonitor(service, taskId, this))
{
    setObjectName(QStringLiteral("taskExecutionDialog"));
    // Uses the member, since the parameter has been moved from by now.
    setWindowTitle(m_taskName);
    setModal(true);
    auto *column = new QVBoxLayout(this);

    auto *header = new QHBoxLayout;
    m_headerSpinner = spinner(this);
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("runMark"));
    QLabel *title = SmallWidgets::titleLabel(m_taskName, this);
    title->setObjectName(QStringLiteral("runTitle"));
    title->setMinimumWidth(40);
    // The ignored width hint lets a long task name be cut short instead of widening the dialog;
    // the minimum above keeps a little of it visible.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("copyLogs"));
    copy->setIcon(AppIcons::icon(AppIcons::Glyph::Copy, palette().color(QPalette::WindowText)));
    copy->setToolTip(QStringLiteral("Copy all logs"));
    copy->setAutoRaise(true);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeHeader"));
    AppIcons::setThemedIcon(close, QStringLiteral("filled/close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    header->addWidget(m_headerSpinner);
    header->addWidget(m_mark);
    header->addWidget(title, 1);
    header->addWidget(copy);
    header->addWidget(close);
    column->addLayout(header);

    m_body = new QStackedWidget(this);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("logList"));
    m_scroll->setWidgetResizable(true);
    m_linesHost = new QWidget(m_scroll);
    m_linesLayout = new QVBoxLayout(m_linesHost);
    m_linesLayout->setContentsMargins(4, 4, 4, 4);
    m_linesLayout->setSpacing(2);
    // This stretch stays the last item for good: it pushes the rows to the top, and rebuildLines()
    // inserts and removes only in front of it.
    m_linesLayout->addStretch(1);
    m_scroll->setWidget(m_linesHost);
    auto *empty = new QWidget(m_body);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    m_emptySpinner = spinner(empty);
    m_emptyIcon = new QLabel(empty);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(empty);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyButton = new QPushButton(empty);
    m_emptyButton->setObjectName(QStringLiteral("emptyButton"));
    m_emptyButton->setFlat(true);
    emptyColumn->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptyButton, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptySpinner, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    // The order matters: refresh() selects the log as page 0 and the empty page as page 1.
    m_body->addWidget(m_scroll);
    m_body->addWidget(empty);
    column->addWidget(m_body, 1);

    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    m_footerSpinner = spinner(this);
    m_reload = new QPushButton(QStringLiteral("Reload"), this);
    AppIcons::setThemedIcon(m_reload, QStringLiteral("filled/refresh"));
    m_reload->setObjectName(QStringLiteral("footerReload"));
    m_reload->setFlat(true);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("footerClose"));
    footer->addWidget(m_footerSpinner);
    footer->addWidget(m_reload);
    footer->addWidget(m_close);
    column->addLayout(footer);

    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy, &QToolButton::clicked, this, &TaskExecutionDialog::copyAll);
    connect(m_reload, &QPushButton::clicked, m_monitor, &RunMonitor::reload);
    // The button reads "Check now" or "Reload" depending on the phase, but both ask the monitor
    // for the same thing.
    connect(m_emptyButton, &QPushButton::clicked, m_monitor, &RunMonitor::reload);
    connect(m_monitor, &RunMonitor::changed, this, &TaskExecutionDialog::refresh);
    connect(m_monitor, &RunMonitor::linesReplaced, this, &TaskExecutionDialog::rebuildLines);
    // Sets the first appearance, as the monitor has not sent a signal yet.
    refresh();
}

TaskExecutionDialog::~TaskExecutionDialog() = default;

void TaskExecutionDialog::setPollInterval(std::chrono::milliseconds interval)
{
    m_monitor->setInterval(interval);
}

void TaskExecutionDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A show event comes again when the dialog is hidden and shown, so the flag keeps the size
    // chosen by the user and starts the monitor only once.
    if (!m_started) {
        m_started = true;
        fitToWindow();
        m_monitor->start();
    }
}

void TaskExecutionDialog::fitToWindow()
{
    // Measures the top-level window around the parent, which may itself be a small widget inside
    // it. Without a parent the layout's own size stands.
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    const QSize area = window->size();
    if (area.width() >= 600) {
        // A window of 1024 x 768 gives 680 x 688: the width is capped at 680, and 768 - 80 lies
        // within 420 to 700. One of 600 x 450 gives 520 x 420, as the height of 370 is raised to
        // the minimum.
        const int width = std::min(680, area.width() - 80);
        const int height = std::clamp(area.height() - 80, 420, 700);
        resize(width, height);
    } else {
        // A narrow window is covered in full.
        resize(area);
    }
}

// Derives every visible state from the monitor alone, so it can be called at any time and in any
// order with rebuildLines().
void TaskExecutionDialog::refresh()
{
    const bool done = m_monitor->phase() == RunMonitor::Phase::done;
    const bool reloading = m_monitor->isReloading();
    m_headerSpinner->setVisible(!done);
    m_mark->setVisible(done);
    // The mark is hidden until the run is over, so its picture and tool tip are set only then.
    if (done) {
        const bool failed = m_monitor->hasFailure();
        m_mark->setPixmap(failed ? AppIcons::named(QStringLiteral("filled/cancel"), MaterialColors::red700,
                              24, devicePixelRatioF())
                                 : AppIcons::named(QStringLiteral("filled/check_circle"),
                                     MaterialColors::green700, 24, devicePixelRatioF()));
        m_mark->setToolTip(failed ? QStringLiteral("failed") : QStringLiteral("completed"));
    }
    // The parts of the empty page are updated below even while the log is in front, so they are
    // right whenever the page changes.
    m_body->setCurrentIndex(m_monitor->lines().isEmpty() ? 1 : 0);
    if (done)
        m_emptyIcon->setPixmap(AppIcons::named(
            QStringLiteral("filled/inbox"), MaterialColors::grey500, 48, devicePixelRatioF()));
    m_emptyIcon->setVisible(done);
    m_emptyText->setText(
        done ? QStringLiteral("No output available.") : QString::fromUtf8("Waiting for task to complete…"));
    m_emptyButton->setText(done ? QStringLiteral("Reload") : QStringLiteral("Check now"));
    AppIcons::setThemedIcon(m_emptyButton, QStringLiteral("filled/refresh"));
    // Button and spinner together tell the state: a running task shows both, a finished one the
    // button alone, and during a reload only the spinner is left, which also prevents a second
    // request from here.
    m_emptyButton->setVisible(!reloading);
    m_emptySpinner->setVisible(!done || reloading);
    m_reload->setVisible(!reloading);
    m_footerSpinner->setVisible(reloading);
    // Filled once the run is over, a quiet text button while it runs: the
    // style draws both.
    m_close->setFlat(!done);
    m_close->setProperty("filled", done);
    // Changing a dynamic property does not repaint a widget by itself.
    m_close->update();
}

void TaskExecutionDialog::rebuildLines()
{
    const QList<RunLog::LogLine> &lines = m_monitor->lines();
    // Unchanged lines keep their rows, and with them any text the user has selected. Once
    // something differs, all rows are made anew.
    if (lines != m_shown) {
        m_shown = lines;
        // Stops at one item, the stretch at the end.
        while (m_linesLayout->count() > 1) {
            QLayoutItem *item = m_linesLayout->takeAt(0);
            // The row can be deleted at once because this runs on the monitor's signal and not in
            // a click handler of one of the row's own buttons.
            delete item->widget();
            delete item;
        }
        // Read once, so that all rows of a pass use the same set of colours.
        const bool dark = isDark(this);
        for (const RunLog::LogLine &line : lines) {
            auto *row = new QWidget(m_linesHost);
            row->setObjectName(QStringLiteral("logLine"));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(2, 1, 2, 1);
            auto *icon = new QLabel(row);
            icon->setPixmap(
                AppIcons::pixmap(glyphOf(line.type), iconColor(line.type, dark), 16, devicePixelRatioF()));
            icon->setAlignment(Qt::AlignTop);
            auto *text = new QLabel(line.text, row);
            text->setObjectName(QStringLiteral("logText"));
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Without this QLabel would guess the format, and output that looks like HTML would be
            // rendered instead of shown as it is.
            text->setTextFormat(Qt::PlainText);
            QFont font = text->font();
            font.setPointSizeF(13.5 * 0.75);
            font.setBold(line.type == RunLog::LineType::success || line.type == RunLog::LineType::error);
            text->setFont(font);
            text->setStyleSheet(QStringLiteral("color: %1;").arg(textColor(line.type, dark).name()));
            layout->addWidget(icon);
            layout->addWidget(text, 1);
            // Only a line that carries a full text besides the shown one gets the button.
            if (line.full) {
                auto *zoom = new QToolButton(row);
                zoom->setObjectName(QStringLiteral("showFull"));
                AppIcons::setThemedIcon(zoom, QStringLiteral("filled/zoom_in"));
                zoom->setToolTip(QStringLiteral("Show full result"));
                zoom->setAutoRaise(true);
                // A copy for the handler, since the monitor may replace its lines before the
                // click.
                const QString full = *line.full;
                connect(zoom, &QToolButton::clicked, this, [this, full] { showFull(full); });
                layout->addWidget(zoom, 0, Qt::AlignTop);
            }
            // Inserts before the stretch and so keeps the order of the lines: with the stretch
            // alone the index is 0, with one row present it is 1.
            m_linesLayout->insertWidget(m_linesLayout->count() - 1, row);
        }
    }
    // Needed even when the rows were kept, because the page shown depends on whether there are
    // lines.
    refresh();
    // The scroll range is only right after the new rows have been laid out, so the jump to the end
    // waits for the next pass of the event loop. With the dialog as context the call is dropped if
    // the dialog is gone by then.
    QTimer::singleShot(0, this, [this] {
        if (m_scroll->isVisible())
            m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    });
}

QString TaskExecutionDialog::allLogsText() const
{
    QStringList texts;
    // Takes the lines as shown; a full result behind a zoom button is not part of the text. Two
    // lines "a" and "b" give "a", a line break and "b", without a break at the end.
    for (const RunLog::LogLine &line : m_monitor->lines())
        texts << line.text;
    return texts.join(QLatin1Char('\n'));
}

void TaskExecutionDialog::copyAll()
{
    QApplication::clipboard()->setText(allLogsText());
    SnackBar::show(this, QStringLiteral("Logs copied to clipboard"), SnackBar::Kind::plain, 4000);
}

void TaskExecutionDialog::showFull(const QString &text)
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("fullResultDialog"));
    // open() below returns at once and nobody keeps the pointer, so the dialog frees itself when
    // it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Full Tool Result"));
    // The colours are fixed, so this dialog is dark under a light theme too.
    dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: white; }"
                                         " QPlainTextEdit { background: %2; color: %3; }")
                              .arg(MaterialColors::grey900.name(), MaterialColors::darkBackground.name(),
                                  MaterialColors::grey300.name()));
    auto *column = new QVBoxLayout(dialog);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(AppIcons::iconLabel(QStringLiteral("filled/zoom_in"), Qt::white, 22, dialog));
    titleRow->addWidget(new QLabel(QStringLiteral("Full Tool Result"), dialog), 1);
    column->addLayout(titleRow);
    // The view holds its own copy of the text, so it stays readable while the log behind it is
    // replaced.
    auto *view = new QPlainTextEdit(text, dialog);
    view->setObjectName(QStringLiteral("fullText"));
    view->setReadOnly(true);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(view, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Close"));
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // A dialog is its own window(), so the way to the application's window leads through its
    // parent. Without one the log dialog itself is measured.
    if (QWidget *window
        = this->window()->parentWidget() ? this->window()->parentWidget()->window() : this->window()) {
        const QSize area = window->size();
        // Each side is decided separately: a window of 1200 x 800 gives 900 x 560, while one of
        // 1200 x 600 gives 900 x 480.
        dialog->resize(area.width() >= 600 ? area.width() * 3 / 4 : 520,
            area.height() >= 700 ? area.height() * 7 / 10 : 480);
    }
    // Does not block, so the monitor's signals go on updating the log underneath.
    dialog->open();
}
