/*
 * Shows a busy bar until the stored defaults arrive, then swaps in two tabs for the SFTP account
 * and the e-mail list. The constructor builds every widget, switches Save off and starts
 * _loadPreferences(), which fills the fields and turns Save on. save() runs validate(), which
 * writes its findings into the message labels held in m_errors; those labels are the only record
 * of what failed. After a good save the dialog accepts itself and then emits savedNotice().
 * m_loading and m_saving together decide whether Save may run, and both coroutines check that the
 * dialog still exists after each wait.
 */
#include "ui/workflows/palvane_task_preferences_dialog.h"

#include "ui/widgets/small_widgets.h"
#include "core/task_start.h"

#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "icons/app_icons.h"
#include "ui/widgets/form_scroll_area.h"
#include "workflows/task_preferences_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An eye, crossed out while the password is hidden.
QIcon eyeIcon(bool crossed, const QColor &color)
{
    return AppIcons::namedIcon(
        crossed ? QStringLiteral("filled/visibility_off") : QStringLiteral("filled/visibility"), color);
}

// The label is created without a parent; the layout it is added to gives it one.
QLabel *note(const QString &text, bool italic = false)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    // The theme's secondary text colour: it reads on both grounds.
    label->setForegroundRole(QPalette::PlaceholderText);
    if (italic)
        label->setStyleSheet(QStringLiteral("font-style: italic;"));
    return label;
}

} // namespace

// The order matters: the tabs must exist before updateLayoutForWidth() measures them, and loading
// starts last because the coroutine writes to fields that the tab builders create.
PalvaneTaskPreferencesDialog::PalvaneTaskPreferencesDialog(QWidget *parent, const QLocale &locale)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Customer Task Preferences"));
    setObjectName(QStringLiteral("PalvaneTaskPreferencesDialog"));

    auto *root = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(AppIcons::named(
        QStringLiteral("filled/tune"), palette().color(QPalette::Highlight), 24, devicePixelRatioF()));
    auto *title = SmallWidgets::titleLabel(QStringLiteral("Customer Task Preferences"), nullptr);
    header->addWidget(icon);
    header->addWidget(title, 1);
    root->addLayout(header);

    // Pages are addressed by position: the loading page is added first and is index 0, the tabs
    // are index 1, which _loadPreferences() switches to.
    m_stack = new QStackedWidget;
    auto *loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    auto *spinner = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner);
    loadingLayout->addStretch();
    loadingPage->setFixedHeight(100);

    m_tabs = new QTabWidget;
    const QColor ink = palette().color(QPalette::WindowText);
    // SFTP has to stay the first tab and Emails the second, since save() jumps to a failed field
    // by tab index.
    m_tabs->addTab(
        buildSftpTab(), AppIcons::namedIcon(QStringLiteral("filled/upload"), ink), QStringLiteral("SFTP"));
    m_tabs->addTab(
        buildEmailTab(), AppIcons::namedIcon(QStringLiteral("filled/email"), ink), QStringLiteral("Emails"));
    m_stack->addWidget(loadingPage);
    m_stack->addWidget(m_tabs);
    root->addWidget(m_stack);

    m_saveError = new QLabel;
    m_saveError->setWordWrap(true);
    m_saveError->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red800.name()));
    m_saveError->hide();
    root->addWidget(m_saveError);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_closeButton = new QPushButton(AppLocalizations::forLocale(locale).close());
    m_saveButton = new QPushButton(QStringLiteral("Save"));
    AppIcons::setThemedIcon(m_saveButton, QStringLiteral("outlined/save"));
    m_saveButton->setDefault(true);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_saveButton);
    root->addLayout(buttons);

    // Qt uses 0 for Rejected and 1 for Accepted, so ClosedResult (2) lets the opener tell the
    // Close button from Escape.
    connect(m_closeButton, &QPushButton::clicked, this, [this] { done(ClosedResult); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { startTask(save(), "Save"); });
    m_saveButton->setEnabled(false); // until the form is there
    updateLayoutForWidth();
    startTask(_loadPreferences(), "Load preferences");
}

// Stacks a caption, the field, an optional hint and a hidden red message label, then records that
// label in m_errors. A field that does not pass through here has no message label, and
// setFieldError() ignores it.
QWidget *PalvaneTaskPreferencesDialog::fieldBlock(const QString &label, QWidget *field, const QString &below)
{
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(2);
    layout->addWidget(new QLabel(label));
    layout->addWidget(field);
    if (!below.isEmpty())
        layout->addWidget(note(below));
    auto *error = new QLabel;
    error->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red800.name()));
    error->hide();
    layout->addWidget(error);
    // The message must be filed under the widget that validate() names. For the password the field
    // is a row holding the line edit and the eye button, so the lookup finds m_password inside it;
    // a bare line edit or the e-mail box contains no line edit and is its own key.
    QWidget *key = field;
    if (auto *edit = field->findChild<QLineEdit *>())
        key = edit; // the password row: its line edit owns the message
    m_errors.insert(key, error);
    return block;
}

QWidget *PalvaneTaskPreferencesDialog::buildSftpTab()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->addWidget(
        note(QStringLiteral("These credentials are pre-filled when you choose SFTP output in a task.  "
                            "The password is stored in the system's credential store.")));
    m_server = new QLineEdit;
    m_server->setPlaceholderText(QStringLiteral("sftp.example.com"));
    m_port = new QLineEdit(QStringLiteral("22"));
    m_port->setPlaceholderText(QStringLiteral("22"));
    // This only steers on-screen keyboards and does not stop letters being typed; checkPort() in
    // validate() judges the text.
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    m_username = new QLineEdit;
    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    m_toggle = new QToolButton;
    m_toggle->setAutoRaise(true);
    m_toggle->setIcon(eyeIcon(true, palette().color(QPalette::Text)));
    m_toggle->setToolTip(QStringLiteral("Show password"));
    // Echo mode, icon and tooltip are all derived from m_obscurePassword after it flips, so they
    // cannot drift apart. The icon shows the present state, while the tooltip names what the next
    // click does.
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        m_obscurePassword = !m_obscurePassword;
        m_password->setEchoMode(m_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
        m_toggle->setIcon(eyeIcon(m_obscurePassword, palette().color(QPalette::Text)));
        m_toggle->setToolTip(
            m_obscurePassword ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    });
    // Adding m_password to this row's layout makes it a child of the row, which fieldBlock()
    // relies on to find it.
    auto *passwordRow = new QWidget;
    auto *rowLayout = new QHBoxLayout(passwordRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(m_password, 1);
    rowLayout->addWidget(m_toggle);
    m_directory = new QLineEdit;
    m_directory->setPlaceholderText(QStringLiteral("/uploads/data"));

    layout->addWidget(fieldBlock(QStringLiteral("Server *"), m_server));
    layout->addWidget(fieldBlock(QStringLiteral("Port"), m_port));
    layout->addWidget(fieldBlock(QStringLiteral("Username *"), m_username));
    layout->addWidget(fieldBlock(QStringLiteral("Password *"), passwordRow));
    layout->addWidget(fieldBlock(QStringLiteral("Default Directory (optional)"), m_directory));
    layout->addStretch();

    auto *scroll = new FormScrollArea;
    // The fields take the page's width; a sideways bar only covered the last one.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // The form itself is kept, not the scroll area around it, because updateLayoutForWidth() needs
    // the full height the form asks for.
    m_sftpPage = content;
    return scroll;
}

QWidget *PalvaneTaskPreferencesDialog::buildEmailTab()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(
        note(QStringLiteral("Enter default e-mail addresses separated by commas.  These will be "
                            "pre-filled when you choose Email output in a task.")));
    m_emailList = new QPlainTextEdit;
    m_emailList->setPlaceholderText(QStringLiteral("anna@example.com, team@example.com"));
    auto *block = fieldBlock(QStringLiteral("E-mail Addresses"), m_emailList,
        QStringLiteral("Separate multiple addresses with commas"));
    // The stretch gives the address box all height the two notes leave over.
    layout->addWidget(block, 1);
    layout->addWidget(note(QStringLiteral("Tip: individual tasks can override or extend this list."), true));
    return page;
}

// Only the SFTP part is awaited, the e-mail list is read directly. The fields are filled before
// the page is switched, so the user never sees the form with its built-in values first.
QCoro::Task<> PalvaneTaskPreferencesDialog::_loadPreferences()
{
    // The dialog can be destroyed while the load is suspended; the pointer then turns null and the
    // coroutine ends before it touches a member.
    QPointer<PalvaneTaskPreferencesDialog> self(this);
    const SftpPreferences sftp = co_await TaskPreferencesService::loadSftpPreferences();
    if (!self)
        co_return;
    m_server->setText(sftp.server);
    m_port->setText(QString::number(sftp.port));
    m_username->setText(sftp.username);
    m_password->setText(sftp.password);
    m_directory->setText(sftp.directory);
    m_emailList->setPlainText(TaskPreferencesService::loadEmailList());
    m_loading = false;
    m_stack->setCurrentIndex(1);
    // The same condition as in setSaving(): the button is on only when neither loading nor saving.
    m_saveButton->setEnabled(!m_saving);
}

// A value shows the message, no value clears and hides it. Whether the label is hidden is what
// validate() and fieldError() read afterwards, so text and visibility must change together.
void PalvaneTaskPreferencesDialog::setFieldError(QWidget *field, const std::optional<QString> &message)
{
    QLabel *label = m_errors.value(field);
    if (!label)
        return;
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

QString PalvaneTaskPreferencesDialog::fieldError(const QWidget *field) const
{
    const QLabel *label = m_errors.value(field);
    // isHidden() is used because a label on the tab that is not in front counts as not visible
    // even when its message is set; isHidden() reports only an explicit hide.
    return label && !label->isHidden() ? label->text() : QString();
}

QString PalvaneTaskPreferencesDialog::saveError() const
{
    return m_saveError->isHidden() ? QString() : m_saveError->text();
}

// Writes or clears the message of each field first and derives the result from the labels, so a
// corrected field loses its old message in the same pass. Port is not part of the "in use" test
// because it starts out as 22; it is checked in every case. Example: with only an e-mail address
// entered and port 22, server, username and password are cleared without being required. The
// password is tested untrimmed, so spaces count as filled in.
bool PalvaneTaskPreferencesDialog::validate()
{
    using namespace TaskPreferencesRules;
    // E-mail defaults alone need no SFTP account: the SFTP fields are
    // required only once one of them is filled in.
    const bool sftpInUse = !m_server->text().trimmed().isEmpty() || !m_username->text().trimmed().isEmpty()
        || !m_password->text().isEmpty() || !m_directory->text().trimmed().isEmpty();
    const std::optional<QString> none;
    setFieldError(
        m_server, sftpInUse ? checkRequired(m_server->text(), QStringLiteral("Server is required")) : none);
    setFieldError(m_port, checkPort(m_port->text()));
    setFieldError(m_username,
        sftpInUse ? checkRequired(m_username->text(), QStringLiteral("Username is required")) : none);
    setFieldError(m_password, sftpInUse ? checkPassword(m_password->text()) : none);
    setFieldError(m_emailList, checkEmailList(m_emailList->toPlainText()));
    // as_const keeps the loop from detaching the hash, which would copy it if it were shared.
    for (QLabel *label : std::as_const(m_errors)) {
        if (!label->isHidden())
            return false;
    }
    return true;
}

void PalvaneTaskPreferencesDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_saveButton->setEnabled(!saving && !m_loading);
    m_saveButton->setText(saving ? QStringLiteral("Saving…") : QStringLiteral("Save"));
}

// Validates, copies the form, stores it and reports. Failures end up in m_saveError with the
// dialog still open and Save enabled again, so the user can retry.
QCoro::Task<> PalvaneTaskPreferencesDialog::save()
{
    // Guards direct calls as well as clicks: a second save while one is running ends at once.
    if (m_loading || m_saving)
        co_return;
    if (!validate()) {
        // Show the tab that holds the first message.
        const bool sftpFailed = !fieldError(m_server).isEmpty() || !fieldError(m_port).isEmpty()
            || !fieldError(m_username).isEmpty() || !fieldError(m_password).isEmpty();
        // If none of the four checked SFTP fields has a message, the e-mail list is the one that
        // failed, hence index 1. A bad port alone leads to tab 0.
        m_tabs->setCurrentIndex(sftpFailed ? 0 : 1);
        co_return;
    }
    QPointer<PalvaneTaskPreferencesDialog> self(this);
    m_saveError->hide();
    setSaving(true);
    // All values are copied before the wait, because the fields stay editable meanwhile; what is
    // typed during the save is not part of it.
    SftpPreferences sftp;
    sftp.server = m_server->text().trimmed();
    sftp.port = TaskPreferencesRules::portOf(m_port->text());
    sftp.username = m_username->text().trimmed();
    sftp.password = m_password->text();
    sftp.directory = m_directory->text().trimmed();
    const QString emails = m_emailList->toPlainText().trimmed();
    QString failure;
    try {
        // The SFTP account goes first. If storing it throws, the e-mail list is not written.
        co_await TaskPreferencesService::saveSftpPreferences(sftp);
        TaskPreferencesService::saveEmailList(emails);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // Runs for success and failure alike, otherwise the button would stay stuck on "Saving…".
    setSaving(false);
    if (!failure.isEmpty()) {
        m_saveError->setText(failure);
        m_saveError->show();
        co_return;
    }
    // Closed first: the notice shows over what is in front once it is gone.
    accept();
    Q_EMIT savedNotice(QStringLiteral("Task preferences saved"), 4000);
}

void PalvaneTaskPreferencesDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    updateLayoutForWidth();
}

// The width that counts is that of the parent's window, not of this dialog, whose own width is
// fixed in the wide layout. Without a parent the dialog measures itself.
void PalvaneTaskPreferencesDialog::updateLayoutForWidth()
{
    const QWidget *window = parentWidget() ? parentWidget()->window() : this;
    const bool narrow = window->width() < NarrowWidth;
    layout()->setContentsMargins(narrow ? QMargins(8, 8, 8, 8) : QMargins(16, 16, 16, 12));
    // The tab area is at least its set height and holds the SFTP form whole
    // when the screen has room for it (at 320 px the tab bar left the form
    // 290, and its last field went under the edge).
    const int formNeeds = m_tabs->tabBar()->sizeHint().height() + m_sftpPage->sizeHint().height()
        + 2 * m_tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_tabs) + 8;
    const QScreen *shown = window->screen();
    // With no screen known the form's own need is used, so nothing is capped. Example, wide: a
    // need of 420 on a screen with 1080 available gives room 860 and height 420; with 560
    // available, room is 340 and the form scrolls within 340.
    const int room = shown ? shown->availableGeometry().height() - 220 : formNeeds;
    m_tabs->setFixedHeight(std::max(narrow ? 340 : 320, std::min(formNeeds, room)));
    // Equal minimum and maximum pin the width to 520; the narrow case must lift both, or the
    // dialog could not shrink below it.
    m_stack->setMinimumWidth(narrow ? 0 : 520);
    m_stack->setMaximumWidth(narrow ? QWIDGETSIZE_MAX : 520);
    // Beside a wide window the dialog is as large as its form, no larger.
    layout()->setSizeConstraint(narrow ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
}
