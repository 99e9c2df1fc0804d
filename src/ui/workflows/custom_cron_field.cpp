/*
 * Shows a cron text with a readable description and lets the user edit the schedule in a dialog.
 * The field parses its text into a Values record and hands it to the picker, which edits a copy of
 * its own: each control writes into that copy and refreshes the ticks and preview. Save sends the
 * copy back through picked, and the field rebuilds its text and emits cronChanged if the text
 * differs. Closing the picker without saving leaves the field as it was.
 */
#include "ui/workflows/custom_cron_field.h"

#include "core/app_localizations.h"
#include "icons/app_icons.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using CronSchedule::Kind;
using CronSchedule::Values;

namespace {

// Both ends are included, so range(0, 23) gives 24 hours; from above to gives an empty list.
QList<int> range(int from, int to)
{
    QList<int> values;
    for (int i = from; i <= to; ++i)
        values.append(i);
    return values;
}

const QColor kMarkColour(0xF5, 0x7C, 0x00);

} // namespace

// ---------------------------------------------------------------- the field

CustomCronField::CustomCronField(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CustomCronField"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("cronLabel"));
    m_label->hide();
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("cronText"));
    m_edit->setReadOnly(true);
    m_edit->setCursor(Qt::PointingHandCursor);
    m_edit->addAction(
        AppIcons::icon(AppIcons::Glyph::Clock, palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
    // The line edit receives its own mouse events, so a click on it has to be caught by the filter
    // and not by the field's mouseReleaseEvent.
    m_edit->installEventFilter(this);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("cronDescription"));
    m_description->setWordWrap(true);
    QFont small = m_description->font();
    small.setItalic(true);
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_description->setFont(small);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    layout->addWidget(m_description);
    setCursor(Qt::PointingHandCursor);
    // Filled before refresh, which builds the description from these values.
    m_values = CronSchedule::_parseCron(QString());
    refresh();
}

// Shows the text exactly as given, without rebuilding it from the parsed values. It does not emit
// cronChanged; that signal is kept for edits made in the picker.
void CustomCronField::setCron(const QString &text)
{
    m_text = text;
    m_values = CronSchedule::_parseCron(text);
    refresh();
}

// The label also serves as placeholder, visible in the line edit while there is no cron text. An
// empty label hides the line above the edit.
void CustomCronField::setLabel(const QString &label)
{
    m_label->setText(label);
    m_label->setVisible(!label.isEmpty());
    m_edit->setPlaceholderText(label);
}

QString CustomCronField::description() const { return CronSchedule::_getReadableDescription(m_values); }

void CustomCronField::refresh()
{
    m_edit->setText(m_text);
    m_description->setText(description());
}

void CustomCronField::openPicker()
{
    // Keeps a second click from opening another picker on top of the first.
    if (m_picker)
        return;
    auto *picker = new CronPickerDialog(m_values, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &CronPickerDialog::picked, this, &CustomCronField::applyPicked);
    m_picker = picker;
    MessageDialogs::openDismissible(picker);
}

// Compares the rebuilt text with the old one, so saving an unchanged schedule stays silent if it
// is spelled the same way. If the builder spells it differently, that counts as a change and is
// emitted. Values, text and display are updated before the signal, so its receivers read the new
// state.
void CustomCronField::applyPicked(const Values &values)
{
    m_values = values;
    const QString text = CronSchedule::_buildCron(values);
    const bool changed = text != m_text;
    m_text = text;
    refresh();
    if (changed)
        Q_EMIT cronChanged(m_text);
}

// Covers clicks on the label, the description and the space around them; the line edit goes
// through eventFilter.
void CustomCronField::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && isEnabled())
        openPicker();
    QWidget::mouseReleaseEvent(event);
}

bool CustomCronField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            openPicker();
    }
    // The release is passed on, so the line edit still finishes its own handling. Should the same
    // click reach the field too, the check in openPicker stops a second dialog.
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- the picker

// Close, the title and Save.
QHBoxLayout *CronPickerDialog::buildTitleBar(const AppLocalizations &texts)
{
    auto *bar = new QHBoxLayout;
    QToolButton *close = SmallWidgets::closeButton(QStringLiteral("cronPickerClose"), this, texts.close());
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    // Reads the window title, so the constructor has to set it before building this bar.
    QLabel *title = SmallWidgets::titleLabel(windowTitle(), this);
    m_save = new QPushButton(texts.save(), this);
    m_save->setObjectName(QStringLiteral("cronPickerSave"));
    m_save->setFlat(true);
    // Enter triggers Save.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Emitted before accept, which closes the dialog and, with WA_DeleteOnClose set by the
        // field, leads to its deletion. Close goes through reject and emits nothing.
        Q_EMIT picked(m_values);
        accept();
    });
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(m_save);
    return bar;
}

// Builds the sections from the given values and ends with refreshMarks, which needs the preview
// and the ticks to exist. All sections start closed, the current kind's too; it is shown by its
// tick alone.
CronPickerDialog::CronPickerDialog(const Values &values, QWidget *parent)
    : QDialog(parent)
    , m_values(values)
{
    setObjectName(QStringLiteral("CronPickerDialog"));
    const AppLocalizations &texts = AppLocalizations::forLocale((parent ? parent : this)->locale());
    setWindowTitle(texts.schedule());

    auto *root = new QVBoxLayout(this);
    root->addLayout(buildTitleBar(texts));

    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("cronPickerPreview"));
    m_preview->setWordWrap(true);
    m_preview->setForegroundRole(QPalette::PlaceholderText);
    root->addWidget(m_preview);

    auto *scroll = new FormScrollArea(this);
    auto *content = new QWidget;
    // addSection appends to this layout, so it has to exist before the first section is added.
    m_sections = new QVBoxLayout(content);
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(4);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    const auto text = [this](QWidget *row, const QString &s) {
        auto *label = new QLabel(s, row);
        row->layout()->addWidget(label);
    };
    // The member pointers say which hour and minute fields of Values to read and write, so daily,
    // weekly and monthly share this code. The setters copy the pointers because they run long
    // after this call has returned.
    const auto timeCombos = [this, text](QWidget *row, const QString &hourName, const QString &minuteName,
                                int Values::*hour, int Values::*minute) {
        addCombo(
            row, hourName, range(0, 23), true, m_values.*hour, [hour](Values &v, int x) { v.*hour = x; });
        text(row, QStringLiteral(":"));
        addCombo(row, minuteName, range(0, 59), true, m_values.*minute,
            [minute](Values &v, int x) { v.*minute = x; });
    };

    QWidget *minutes = addSection(Kind::Minutes, QStringLiteral("Minutes"));
    text(minutes, QStringLiteral("Every"));
    addCombo(minutes, QStringLiteral("minuteInterval"), CronSchedule::minuteSteps(), false,
        m_values.minuteInterval, [](Values &v, int x) { v.minuteInterval = x; });
    text(minutes, QStringLiteral("minute(s)"));

    QWidget *hourly = addSection(Kind::Hourly, QStringLiteral("Hourly"));
    text(hourly, QStringLiteral("Every"));
    addCombo(hourly, QStringLiteral("hourInterval"), CronSchedule::hourSteps(), false, m_values.hourInterval,
        [](Values &v, int x) { v.hourInterval = x; });
    text(hourly, QStringLiteral("hour(s) on minute"));
    addCombo(hourly, QStringLiteral("hourMinute"), range(0, 59), true, m_values.hourMinute,
        [](Values &v, int x) { v.hourMinute = x; });

    QWidget *daily = addSection(Kind::Daily, QStringLiteral("Daily"));
    // Only every day keeps an even rhythm across month ends (daySteps).
    text(daily, QStringLiteral("Every day at"));
    timeCombos(
        daily, QStringLiteral("dayHour"), QStringLiteral("dayMinute"), &Values::dayHour, &Values::dayMinute);

    QWidget *weekly = addSection(Kind::Weekly, QStringLiteral("Weekly"));
    auto *weekBody = new QWidget(weekly);
    auto *weekColumn = new QVBoxLayout(weekBody);
    weekColumn->setContentsMargins(0, 0, 0, 0);
    // The index is the cron weekday number, with 0 for Sunday, and is also the key used in
    // weekDays and m_weekBoxes.
    static const char *names[] = { "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT" };
    for (int day = 0; day < 7; ++day) {
        auto *box = new QCheckBox(QString::fromLatin1(names[day]), weekBody);
        box->setObjectName(QStringLiteral("weekDay%1").arg(day));
        // Set before the signal is connected, so the initial ticks do not write back into the
        // values.
        box->setChecked(m_values.weekDays.contains(day));
        // setWeekDay may change other days than the one clicked, so all boxes are compared with
        // the values afterwards. If only MON is ticked and the user clears it, the loop ticks SUN.
        connect(box, &QCheckBox::toggled, this, [this, day](bool on) {
            CronSchedule::setWeekDay(m_values, day, on);
            // Clearing the last day leaves Sunday ticked.
            for (auto it = m_weekBoxes.cbegin(); it != m_weekBoxes.cend(); ++it) {
                const bool ticked = m_values.weekDays.contains(it.key());
                if (it.value()->isChecked() != ticked) {
                    // Without the block, setChecked would emit toggled and run this handler again
                    // in the middle of the loop.
                    QSignalBlocker block(it.value());
                    it.value()->setChecked(ticked);
                }
            }
            refreshMarks();
        });
        m_weekBoxes.insert(day, box);
        weekColumn->addWidget(box);
    }
    auto *timeRow = new QWidget(weekBody);
    auto *timeLayout = new QHBoxLayout(timeRow);
    timeLayout->setContentsMargins(0, 0, 0, 0);
    text(timeRow, QStringLiteral("Start time"));
    timeCombos(timeRow, QStringLiteral("weekHour"), QStringLiteral("weekMinute"), &Values::weekHour,
        &Values::weekMinute);
    // The time row needs its own stretch, since the loop at the end reaches only the section
    // bodies and not rows nested in them.
    timeLayout->addStretch(1);
    weekColumn->addWidget(timeRow);
    weekly->layout()->addWidget(weekBody);

    QWidget *monthly = addSection(Kind::Monthly, QStringLiteral("Monthly"));
    text(monthly, QStringLiteral("On day"));
    addCombo(monthly, QStringLiteral("monthDay"), range(1, 31), false, m_values.monthDay,
        [](Values &v, int x) { v.monthDay = x; });
    text(monthly, QStringLiteral("at"));
    timeCombos(monthly, QStringLiteral("monthHour"), QStringLiteral("monthMinute"), &Values::monthHour,
        &Values::monthMinute);

    // This section exists only when the dialog opens on a custom schedule. It stays after another
    // kind is chosen, and opening it again selects the custom kind once more.
    if (m_values.kind == Kind::Custom) {
        QWidget *custom = addSection(Kind::Custom, QStringLiteral("Custom"));
        auto *label = new QLabel(m_values.customText
                + QStringLiteral("\nThis schedule is kept as written; choose another kind to replace it."),
            custom);
        label->setObjectName(QStringLiteral("cronCustomText"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        custom->layout()->addWidget(label);
    }
    // Runs after the rows are filled, so the stretch comes last and packs the controls to the
    // left. Bodies laid out as a column fail the cast and are skipped.
    for (QWidget *body : std::as_const(m_bodies)) {
        if (auto *row = qobject_cast<QHBoxLayout *>(body->layout()))
            row->addStretch(1);
    }
    m_sections->addStretch(1);
    refreshMarks();
}

// Adds a collapsible frame and returns its hidden body, whose layout is still empty; the caller
// fills it through body->layout(). Header, body and tick are stored under the kind, so each kind
// may be added only once.
QWidget *CronPickerDialog::addSection(Kind kind, const QString &title)
{
    auto *header = new QToolButton;
    header->setObjectName(QStringLiteral("cronSection_") + CronSchedule::kindName(kind));
    header->setText(title);
    header->setCheckable(true);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    AppIcons::setThemedIcon(header, QStringLiteral("filled/chevron_right"));
    header->setAutoRaise(true);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QLabel *mark = AppIcons::iconLabel(QStringLiteral("filled/check"), kMarkColour, 18);
    auto *headerRow = new QHBoxLayout;
    headerRow->addWidget(header, 1);
    headerRow->addWidget(mark);

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("cronBody_") + CronSchedule::kindName(kind));
    // These two stack their content; the others put words and combos side by side in one
    // sentence-like row.
    if (kind == Kind::Weekly || kind == Kind::Custom) {
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(24, 0, 8, 8);
    } else {
        auto *row = new QHBoxLayout(body);
        row->setContentsMargins(24, 0, 8, 8);
    }
    body->hide();

    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(4, 2, 4, 2);
    column->addLayout(headerRow);
    column->addWidget(body);
    m_sections->addWidget(frame);

    // Sections open independently, so several can be open while one kind is chosen. After opening
    // Daily and then Weekly the kind is Weekly, and Daily has to be closed and opened again to
    // choose it.
    connect(header, &QToolButton::toggled, this, [this, kind, header, body](bool open) {
        AppIcons::setThemedIcon(
            header, open ? QStringLiteral("filled/expand_more") : QStringLiteral("filled/chevron_right"));
        body->setVisible(open);
        // Opening a section chooses its kind; closing one changes nothing.
        if (open)
            setKind(kind);
    });
    m_headers.insert(kind, header);
    m_bodies.insert(kind, body);
    m_marks.insert(kind, mark);
    return body;
}

// Each item shows text but carries the number as its data, so with twoDigits the value 5 reads
// "05" and still comes back as 5. The row must already have a layout.
QComboBox *CronPickerDialog::addCombo(QWidget *row, const QString &name, const QList<int> &choices,
    bool twoDigits, int current, std::function<void(Values &, int)> set)
{
    auto *combo = new QComboBox(row);
    combo->setObjectName(name);
    for (int choice : choices)
        combo->addItem(
            twoDigits ? QStringLiteral("%1").arg(choice, 2, 10, QLatin1Char('0')) : QString::number(choice),
            choice);
    // A value that is not a choice shows none.
    combo->setCurrentIndex(combo->findData(current));
    // activated fires for the user's choice only, so setting the index above writes nothing. A
    // value missing from the choices therefore stays in m_values until the user picks another.
    // Changing a combo does not change the kind.
    connect(combo, &QComboBox::activated, this, [this, combo, set](int index) {
        if (index < 0)
            return;
        set(m_values, combo->itemData(index).toInt());
        refreshMarks();
    });
    row->layout()->addWidget(combo);
    return combo;
}

// Looks up by the object name given in addCombo, such as "dayHour"; null if there is no such
// combo.
QComboBox *CronPickerDialog::combo(const QString &name) const { return findChild<QComboBox *>(name); }

bool CronPickerDialog::isSectionOpen(Kind kind) const
{
    // A kind without a section, such as Custom on an ordinary schedule, yields null here and
    // counts as closed.
    QToolButton *header = m_headers.value(kind);
    return header && header->isChecked();
}

// Changes the kind alone; the numbers entered in other sections are kept and return if their kind
// is chosen again.
void CronPickerDialog::setKind(Kind kind)
{
    m_values.kind = kind;
    refreshMarks();
}

// Has to follow each change to m_values, because the ticks and the preview are not updated
// anywhere else.
void CronPickerDialog::refreshMarks()
{
    for (auto it = m_marks.cbegin(); it != m_marks.cend(); ++it)
        it.value()->setVisible(it.key() == m_values.kind);
    m_preview->setText(CronSchedule::_buildCron(m_values) + QStringLiteral("  ·  ")
        + CronSchedule::_getReadableDescription(m_values));
}

void CronPickerDialog::fitToWindow()
{
    SmallWidgets::placeOverWindow(this, NarrowWidth, [](const QRect &area) {
        // An area of 1000 by 900 gives 500 by 540. The width falls below 500 once the area is
        // narrower than 580, and the 48 pixel margin limits the height only when the area is under
        // 120 high.
        return QSize(
            std::min(500, area.width() - 80), std::min(int(area.height() * 0.6), area.height() - 48));
    });
}

// Fits the dialog at each show, when its content is complete and the window's current size can be
// used.
void CronPickerDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitToWindow();
}
