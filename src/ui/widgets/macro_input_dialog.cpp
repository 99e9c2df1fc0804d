/*
 * Asks the user for the values of the macros in a prompt and hands them back through an awaitable
 * call. The constructor builds one input per field, and each input's type decides its hint, icon
 * and helpers: suggestions, a date picker or a number filter. Applying collects the texts into
 * m_values and accepts the dialog, after which the waiting coroutine reads them. Dates come from a
 * replaceable picker object. Since dialogs can be destroyed while a coroutine waits, each wait is
 * followed by a check of a QPointer.
 */
#include "ui/widgets/macro_input_dialog.h"

#include "ui/widgets/small_widgets.h"
#include "core/task_start.h"

#include "content/prompt_macros.h"
#include "core/material_colors.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/message_dialogs.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace {

const QColor Grey(0x75, 0x75, 0x75);

// The real pickers: a calendar or a time field in a small modal dialog,
// awaited without a nested event loop.
class QtDateTimePicker final : public DateTimePicker
{
public:
    // Builds the dialog, opens it and suspends until it finishes. Cancelling, or the dialog being
    // destroyed meanwhile, gives an empty result.
    QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QDate first, QDate last) override
    {
        // The dialog is a child of parent and can be deleted with it during the wait; the QPointer
        // makes that visible.
        QPointer<QDialog> dialog = new QDialog(parent);
        dialog->setWindowTitle(QStringLiteral("Select date"));
        auto *layout = new QVBoxLayout(dialog);
        auto *calendar = new QCalendarWidget(dialog);
        calendar->setDateRange(first, last);
        calendar->setSelectedDate(QDate::currentDate());
        layout->addWidget(calendar);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // Activating a day, by a double click or Enter, accepts at once without the OK button.
        QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
        layout->addWidget(buttons);
        dialog->open();
        const int result = co_await MessageDialogs::untilFinished(dialog);
        // The calendar is a child of the dialog, so once the dialog is gone it must not be touched
        // either.
        if (!dialog)
            co_return std::nullopt;
        const QDate date = calendar->selectedDate();
        dialog->deleteLater();
        if (result != QDialog::Accepted)
            co_return std::nullopt;
        co_return date;
    }

    // Follows the same course as pickDate(): open, wait, check that the dialog still exists, read,
    // then delete. The field starts at the current time and shows hours and minutes.
    QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent) override
    {
        QPointer<QDialog> dialog = new QDialog(parent);
        dialog->setWindowTitle(QStringLiteral("Select time"));
        auto *layout = new QVBoxLayout(dialog);
        auto *edit = new QTimeEdit(QTime::currentTime(), dialog);
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        layout->addWidget(edit);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
        dialog->open();
        const int result = co_await MessageDialogs::untilFinished(dialog);
        if (!dialog)
            co_return std::nullopt;
        const QTime time = edit->time();
        dialog->deleteLater();
        if (result != QDialog::Accepted)
            co_return std::nullopt;
        co_return time;
    }
};

// Holds the one picker in use. It returns a reference to the pointer itself, so that instance()
// can fill it and setInstance() can replace it.
std::unique_ptr<DateTimePicker> &pickerSlot()
{
    static std::unique_ptr<DateTimePicker> picker;
    return picker;
}

// Scales the inherited font to 85 percent, so 10 points become 8.5. The style hint lets Qt choose
// another fixed-width font where the named family is not installed.
QLabel *smallLabel(const QString &text, QWidget *parent, bool mono, bool italic)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    if (mono) {
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
    }
    font.setItalic(italic);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Opens a date picker when a read-only date field is clicked.
class ClickFilter : public QObject
{
public:
    // The parent owns the filter; passing the watched field itself ties the two lifetimes
    // together.
    ClickFilter(QObject *parent, std::function<void()> onClick)
        : QObject(parent)
        , m_onClick(std::move(onClick))
    {
    }

protected:
    // The release of any mouse button counts. The event is passed on, so the field still handles
    // the click itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            m_onClick();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

// The real picker is made at the first call that finds none set. After setInstance() with null,
// the next call therefore brings it back.
DateTimePicker &DateTimePicker::instance()
{
    if (!pickerSlot())
        pickerSlot() = std::make_unique<QtDateTimePicker>();
    return *pickerSlot();
}

// The previous picker is destroyed here, so a reference obtained earlier from instance() must not
// be used afterwards.
void DateTimePicker::setInstance(std::unique_ptr<DateTimePicker> picker) { pickerSlot() = std::move(picker); }

// The title is computed from m_content, because the parameter has already been moved from. This
// requires m_content to be declared before m_title, as members are initialized in the order of
// their declaration.
MacroInputDialog::MacroInputDialog(QList<MacroField> fields, QString content, QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr)
    , m_content(std::move(content))
    , m_title(PromptMacros::dialogTitle(m_content))
{
    setObjectName(QStringLiteral("macroInputDialog"));
    setWindowTitle(m_title);
    setModal(true);
    // Sizes are taken from the parent's window, not from the screen; without a parent, 1024 by 768
    // is assumed.
    const QWidget *window = parentWidget();
    const QSize screen = window ? window->size() : QSize(1024, 768);
    m_narrow = screen.width() < NarrowBelow;
    const QColor primary = palette().color(QPalette::Highlight);

    auto *outer = new QVBoxLayout(this);
    // In the narrow form the outer layout has no margins, so that the title bar reaches the edges;
    // the body brings its own margins instead.
    outer->setContentsMargins(m_narrow ? 0 : 24, m_narrow ? 0 : 24, m_narrow ? 0 : 24, m_narrow ? 0 : 24);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(m_narrow ? 16 : 0, m_narrow ? 8 : 0, m_narrow ? 16 : 0, m_narrow ? 16 : 0);

    addTitle(outer, body, screen.width(), primary);
    addPromptAndNotice(body, primary);

    auto *scroll = new FormScrollArea(this);
    scroll->setObjectName(QStringLiteral("macroFields"));
    auto *list = new QWidget(scroll);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 4, 0, 4);
    // The list is complete before the first widget is built: buildInput() gets a reference into
    // it, which further appending could invalidate, and the last input can only be known then.
    for (const MacroField &field : fields)
        m_inputs.append(Input { field });
    for (int i = 0; i < m_inputs.size(); ++i)
        listLayout->addWidget(buildInput(m_inputs[i], i == m_inputs.size() - 1));
    listLayout->addStretch(1);
    scroll->setWidget(list);
    body->addWidget(scroll, 1);

    addActions(body);
    outer->addLayout(body, 1);

    if (m_narrow) {
        setWindowFlag(Qt::FramelessWindowHint);
        // The narrow form covers the parent's window exactly, in global coordinates.
        if (window)
            setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), screen));
    } else {
        // For a window of 1200 by 1000 the dialog is 648 wide and starts at most 700 high; the
        // user can enlarge it to 748.
        const int width = screen.width() / 2 + 48;
        resize(width, qMin(sizeHint().height(), int(screen.height() * 0.7)));
        setMaximumHeight(int(screen.height() * 0.7) + 48);
    }
}

// The narrow form puts a bar with the close button in front into outer, and the wide form puts a
// heading with icon and subtitle into body. The close button is made by a lambda because its place
// in the row differs.
void MacroInputDialog::addTitle(QVBoxLayout *outer, QVBoxLayout *body, int screenWidth, const QColor &primary)
{
    const auto closeButton = [this] {
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("macroClose"));
        close->setAutoRaise(true);
        close->setIcon(LineIcons::icon(LineIcons::Kind::close, palette().color(QPalette::WindowText)));
        connect(close, &QToolButton::clicked, this, &QDialog::reject);
        return close;
    };
    auto *titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("macroTitle"));
    SmallWidgets::makeTitle(titleLabel);
    titleLabel->setMinimumWidth(40);
    // With the Ignored policy the text's width does not count, so a long title cannot widen the
    // dialog.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The title is cut once, here, and not again on resizing: a window 1200 wide allows 480
    // pixels. m_title keeps the whole text for title() and the window title.
    const int titleWidth = m_narrow ? screenWidth - 80 : screenWidth / 2 - 120;
    titleLabel->setText(titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, qMax(40, titleWidth)));
    if (m_narrow) {
        auto *bar = new QFrame(this);
        bar->setObjectName(QStringLiteral("macroTopBar"));
        bar->setAutoFillBackground(true);
        auto *barRow = new QHBoxLayout(bar);
        barRow->addWidget(closeButton());
        barRow->addWidget(titleLabel, 1);
        outer->addWidget(bar);
    } else {
        auto *head = new QHBoxLayout;
        auto *icon = new QLabel(this);
        icon->setPixmap(LineIcons::icon(LineIcons::Kind::form, primary).pixmap(28, 28));
        head->addWidget(icon, 0, Qt::AlignTop);
        auto *titles = new QVBoxLayout;
        titles->setSpacing(2);
        titles->addWidget(titleLabel);
        titles->addWidget(
            smallLabel(QStringLiteral("Fill in the values for each placeholder"), this, false, false));
        head->addLayout(titles, 1);
        head->addWidget(closeButton(), 0, Qt::AlignTop);
        body->addLayout(head);
    }
}

void MacroInputDialog::addPromptAndNotice(QVBoxLayout *body, const QColor &primary)
{
    // With an empty prompt the box is left out and only the notice appears.
    if (!m_content.isEmpty()) {
        auto *prompt = smallLabel(m_content, this, false, true);
        prompt->setObjectName(QStringLiteral("macroPrompt"));
        prompt->setWordWrap(true);
        prompt->setStyleSheet(QStringLiteral("QLabel { background: rgba(127,127,127,0.10); border: 1px solid "
                                             "rgba(127,127,127,0.35); border-radius: 6px; padding: 8px; }"));
        body->addWidget(prompt);
    }
    auto *notice = new QFrame(this);
    // The leading dot matches QFrame itself but no subclass. QLabel is a subclass, so without the
    // dot the labels inside would get the background as well.
    notice->setStyleSheet(QStringLiteral(".QFrame { background: %1; border-radius: 6px; }")
                              .arg(MaterialColors::cssRgba(MaterialColors::blue500, QStringLiteral("0.10"))));
    auto *noticeRow = new QHBoxLayout(notice);
    auto *infoIcon = new QLabel(notice);
    infoIcon->setPixmap(LineIcons::icon(LineIcons::Kind::info, primary).pixmap(18, 18));
    noticeRow->addWidget(infoIcon, 0, Qt::AlignTop);
    auto *noticeText = new QLabel(
        QStringLiteral("Enter values for each macro. These will replace $(...) placeholders "
                       "in your prompt. Fields might be optional but this depends on the content."),
        notice);
    noticeText->setWordWrap(true);
    noticeRow->addWidget(noticeText, 1);
    body->addWidget(notice);
}

// Neither button is auto-default. Return in a field is meant to move to the next one, and an
// auto-default Apply would submit the dialog at the same key press.
void MacroInputDialog::addActions(QVBoxLayout *body)
{
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("macroCancel"));
    cancel->setFlat(true);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("macroApply"));
    apply->setAutoDefault(false);
    apply->setProperty("filled", true);
    connect(apply, &QPushButton::clicked, this, &MacroInputDialog::_submit);
    actions->addWidget(cancel);
    actions->addWidget(apply);
    body->addLayout(actions);
}

// Builds the row for one field and stores its widgets in input, where find() and _submit() look
// for them. A field with no type, or one not handled below, becomes a plain text input.
QWidget *MacroInputDialog::buildInput(Input &input, bool last)
{
    const MacroField &field = input.field;
    const QString label = PromptMacros::formatLabel(field.name);
    const QString type = field.type.value_or(QString());
    // A list without values is treated as plain text, so the dereference of listValues below is
    // reached only when it is set.
    const bool isList = type == u"list" && field.listValues && !field.listValues->isEmpty();
    const QColor iconColor = palette().color(QPalette::Highlight);

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);
    input.syntax = smallLabel(PromptMacros::syntaxExample(field), box, true, true);
    input.syntax->setObjectName(QStringLiteral("macroSyntax"));
    column->addWidget(input.syntax);
    column->addWidget(new QLabel(label, box));

    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(field.defaultValue, box);
    edit->setObjectName(QStringLiteral("macroInput_") + field.name);
    input.edit = edit;
    LineIcons::Kind icon = LineIcons::Kind::pen;
    QString hint = QStringLiteral("Enter ") + label.toLower() + QStringLiteral("...");
    const QString name = field.name;
    if (isList) {
        icon = LineIcons::Kind::list;
        hint = QStringLiteral("Select or enter ") + label.toLower() + QStringLiteral("...");
        const QStringList choices = *field.listValues;
        auto *model = new QStringListModel(choices, edit);
        auto *completer = new QCompleter(model, edit);
        // listSuggestions() has already narrowed the model, so the completer shows all its rows
        // instead of filtering a second time.
        completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        edit->setCompleter(completer);
        // textEdited reports only the user's typing, not setText(), so text set by the program
        // does not open the popup. The choices are captured by value, since the narrowed model no
        // longer holds the full list.
        connect(edit, &QLineEdit::textEdited, completer, [model, completer, choices](const QString &text) {
            model->setStringList(PromptMacros::listSuggestions(choices, text));
            completer->complete();
        });
    } else if (type == u"d") {
        icon = LineIcons::Kind::calendar;
        hint = QStringLiteral("dd.MM.yyyy");
        // This field cannot be typed into: its text comes from the default value, the picker or
        // the clear action. The "dt" field below stays editable and has a separate action for
        // picking.
        edit->setReadOnly(true);
        edit->installEventFilter(new ClickFilter(edit, [this, name] { _pickDate(name); }));
    } else if (type == u"dt") {
        icon = LineIcons::Kind::calendar;
        hint = QStringLiteral("dd.MM.yyyy HH:mm");
    } else if (type == u"n") {
        icon = LineIcons::Kind::numbers;
        hint = QStringLiteral("Enter number...");
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // Takes out what the filter rejects right after each edit. setText() does not emit
        // textEdited, so the handler does not call itself again.
        connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
            const QString kept = PromptMacros::numberInputFilter(text);
            if (kept == text)
                return;
            // setText() puts the cursor at the end, so its place is worked out beforehand: it
            // moves back by the number of characters removed in front of it. If the filter drops
            // the x from "12x3" with the cursor at 3, "12x" shrinks by one and the cursor goes to
            // 2.
            const int cursor = edit->cursorPosition()
                - int(text.left(edit->cursorPosition()).size()
                    - PromptMacros::numberInputFilter(text.left(edit->cursorPosition())).size());
            edit->setText(kept);
            edit->setCursorPosition(qMax(0, cursor));
        });
    }
    edit->setPlaceholderText(hint);
    edit->addAction(LineIcons::icon(icon, iconColor), QLineEdit::LeadingPosition);
    if (type == u"d" || type == u"dt") {
        input.clear
            = edit->addAction(LineIcons::icon(LineIcons::Kind::close, Grey), QLineEdit::TrailingPosition);
        input.clear->setToolTip(QStringLiteral("Clear date"));
        connect(input.clear, &QAction::triggered, edit, &QLineEdit::clear);
        QAction *clear = input.clear;
        // The clear action shows only while there is text. The direct call below sets the first
        // state, because a default value is already in the field before the connection exists.
        const auto follow = [clear, edit] { clear->setVisible(!edit->text().isEmpty()); };
        connect(edit, &QLineEdit::textChanged, clear, follow);
        follow();
        if (type == u"dt") {
            QAction *pick = edit->addAction(
                LineIcons::icon(LineIcons::Kind::calendar, iconColor), QLineEdit::TrailingPosition);
            pick->setToolTip(QStringLiteral("Pick date & time"));
            connect(pick, &QAction::triggered, this, [this, name] { _pickDateTime(name); });
        }
    }
    row->addWidget(edit, 1);
    auto *optional = smallLabel(QStringLiteral("Optional"), box, false, false);
    optional->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(optional);
    column->addLayout(row);
    column->addWidget(smallLabel(QStringLiteral("$(") + field.name + u')', box, true, false));

    // Return moves on; on the last input it submits.
    if (last) {
        connect(edit, &QLineEdit::returnPressed, this, &MacroInputDialog::_submit);
    } else {
        // The next input is looked up when Return is pressed, not now, because its edit has not
        // been built yet. The name is captured as a copy, and the bound i + 1 keeps the index
        // within the list.
        connect(edit, &QLineEdit::returnPressed, this, [this, name] {
            for (int i = 0; i + 1 < m_inputs.size(); ++i) {
                if (m_inputs[i].field.name == name)
                    m_inputs[i + 1].edit->setFocus();
            }
        });
    }
    return box;
}

// Opens the dialog and returns what values() holds once it has finished. The fields and content
// are taken by value and moved on, so the caller's objects need not live through the wait. An
// empty result also stands for a dialog that was destroyed meanwhile.
QCoro::Task<std::optional<MacroValues>> MacroInputDialog::ask(
    QWidget *parent, QList<MacroField> fields, QString content)
{
    QPointer<MacroInputDialog> dialog = new MacroInputDialog(std::move(fields), std::move(content), parent);
    dialog->open();
    co_await MessageDialogs::untilFinished(dialog);
    if (!dialog)
        co_return std::nullopt;
    std::optional<MacroValues> values = dialog->values();
    // The values are copied out first; the dialog itself goes later, from the event loop.
    dialog->deleteLater();
    co_return values;
}

QString MacroInputDialog::title() const { return m_title; }

// Returns the first input with that name, or null. The pointer leads into m_inputs and holds only
// as long as that list is not changed.
const MacroInputDialog::Input *MacroInputDialog::find(const QString &name) const
{
    for (const Input &input : m_inputs) {
        if (input.field.name == name)
            return &input;
    }
    return nullptr;
}

QLineEdit *MacroInputDialog::input(const QString &name) const
{
    const Input *found = find(name);
    return found ? found->edit : nullptr;
}

QLabel *MacroInputDialog::syntaxLine(const QString &name) const
{
    const Input *found = find(name);
    return found ? found->syntax : nullptr;
}

// Gives the rows the completer's model holds now: all choices at first, the narrowed ones after
// typing. Fields other than lists have no completer and give an empty list.
QStringList MacroInputDialog::suggestions(const QString &name) const
{
    const Input *found = find(name);
    if (!found || !found->edit->completer())
        return {};
    auto *model = qobject_cast<QStringListModel *>(found->edit->completer()->model());
    return model ? model->stringList() : QStringList();
}

// Only the date types have a clear action; for others, and for unknown names, the answer is false.
// The action's own visible flag is read, which does not depend on the dialog being on screen.
bool MacroInputDialog::clearDateShown(const QString &name) const
{
    const Input *found = find(name);
    return found && found->clear && found->clear->isVisible();
}

// The picking runs as a task of its own, so the click handler returns at once.
void MacroInputDialog::_pickDate(const QString &name)
{
    startTask(pickDateTask(name, false), "Pick date task");
}

void MacroInputDialog::_pickDateTime(const QString &name)
{
    startTask(pickDateTask(name, true), "Pick date task");
}

// Runs one or two pickers in turn and writes the result into the named field. The name is taken by
// value because the coroutine goes on after the caller's string may be gone.
QCoro::Task<> MacroInputDialog::pickDateTask(QString name, bool withTime)
{
    // After a wait the dialog may no longer exist, so self is checked before any member is used.
    QPointer<MacroInputDialog> self(this);
    const std::optional<QDate> date
        = co_await DateTimePicker::instance().pickDate(this, QDate(2000, 1, 1), QDate(2100, 1, 1));
    if (!self || !date)
        co_return;
    if (!withTime) {
        // The field is looked up by name after the wait, rather than holding a pointer to it
        // across the wait.
        if (QLineEdit *edit = input(name))
            edit->setText(date->toString(QStringLiteral("dd.MM.yyyy")));
        co_return;
    }
    // The date is not written yet: cancelling the time leaves the field as it was, not half
    // changed.
    const std::optional<QTime> time = co_await DateTimePicker::instance().pickTime(this);
    if (!self || !time)
        co_return;
    // The 5th of March 2024 at half past two in the afternoon becomes "05.03.2024 14:30".
    if (QLineEdit *edit = input(name))
        edit->setText(QDateTime(*date, *time).toString(QStringLiteral("dd.MM.yyyy HH:mm")));
}

// Collects one entry per field in the order of the inputs, including fields left empty. Blanks
// around a value are removed, so "  a " becomes "a".
void MacroInputDialog::_submit()
{
    MacroValues values;
    for (const Input &input : m_inputs)
        values.append({ input.field.name, input.edit->text().trimmed() });
    // The values must be stored before accept(), which finishes the dialog and lets ask() go on to
    // read them.
    m_values = values;
    accept();
}
