/*
 * Builds the settings dialog once, with empty texts, and then keeps it current from the app's
 * services. A change of language runs retranslate, which ends in rebuild; a change in the
 * location, model, template or chat service runs rebuild alone. Controls write straight to a
 * service, start a task or open a further dialog, some of them through the caller's hooks. Notices
 * from these parts meet in showMessage, which passes them on as the message signal. The caller
 * sizes the dialog separately through fitToScreenWidth.
 */
#include "ui/settings/settings_dialog.h"
#include "ui/settings/location_settings_dialog.h"
#include "ui/settings/settings_look.h"
#include "ui/settings/settings_row.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "core/platform/file_dialogs.h"
#include "core/task_start.h"
#include "desktop/language_service.h"
#include "desktop/location_service.h"
#include "desktop/prompt_template_service.h"
#include "desktop/settings_rules.h"
#include "icons/app_icons.h"
#include "llm/llm_provider.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace SettingsLook;

namespace {

const char *kPalvanePluginId = "com.dovrel.palvaneai";

// The cast is unchecked, so the row must be one made by rowButton; a plain QPushButton here would
// be undefined behaviour. The members keep the base type, which is why the cast is needed at all.
void setRow(QPushButton *row, const QString &title, const QString &subtitle)
{
    static_cast<SettingsRow *>(row)->setTexts(title, subtitle);
}

// Returns the row as a plain button, but it is a SettingsRow underneath, which setRow and
// addTrailingIcon rely on.
QPushButton *rowButton(const QString &title, const QString &subtitle, QWidget *parent)
{
    auto *row = new SettingsRow(parent);
    row->setTexts(title, subtitle);
    return row;
}

void addTrailingIcon(QPushButton *row, const QString &icon)
{
    static_cast<SettingsRow *>(row)->setMark(icon);
}

// With no active plug-in the id is a null string, which matches no plug-in, so callers need no
// separate check.
QString activePluginId(DovrelAIApp &app)
{
    ProjectPlugin *plugin = app.pluginManager().activePlugin();
    return plugin ? plugin->id() : QString();
}

} // namespace

// The order of the steps matters: the sections are created first, then the default-button loop
// walks them, and retranslate comes last because it uses the labels, rows and switch without null
// checks.
SettingsDialog::SettingsDialog(DovrelAIApp &app, Hooks hooks, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
    , m_hooks(std::move(hooks))
{
    m_outer = new QVBoxLayout(this);
    // The title in the dialog itself: over the barrier it has no frame of its own.
    m_title = SmallWidgets::titleLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_outer->addWidget(m_title);
    m_body = new FormScrollArea(this);
    m_content = new QWidget(m_body);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body->setWidget(m_content);
    m_outer->addWidget(m_body, 1);

    // The scheduler section keeps its own controls and state; the dialog only forwards its notices
    // and tells it when the language changes.
    m_scheduler = new WorkflowSchedulerSettingsSection(app, m_content);
    layout->addWidget(m_scheduler);
    connect(m_scheduler, &WorkflowSchedulerSettingsSection::message, this, &SettingsDialog::showMessage);

    addLocationRow(layout);
    addModelRow(layout);
    addTaskPreferencesRow(layout);
    addTemplateRows(layout);
    m_languageTitle = sectionTitle(QString(), m_content);
    layout->addWidget(m_languageTitle);
    // An empty hook leaves the section with its title only, as calling an empty std::function
    // would throw.
    if (m_hooks.makeLanguageSelector)
        layout->addWidget(m_hooks.makeLanguageSelector(m_content));

    addDebugSwitch(layout);
    layout->addStretch();

    auto *buttons = new QDialogButtonBox(this);
    // The text stays empty until retranslate sets it. Closing goes through reject, which undoes
    // nothing, since the controls have already acted.
    m_close = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    m_close->setObjectName(QStringLiteral("closeSettings"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // The action row keeps its margins when the dialog fills a narrow screen.
    m_buttonRow = new QWidget(this);
    auto *buttonRow = new QHBoxLayout(m_buttonRow);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addWidget(buttons);
    m_outer->addWidget(m_buttonRow);

    // No button is rung as the default: Enter in a field must not close the
    // settings, and a row taking the focus is not their answer.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);

    // These signals are the way back from a service to the rows: a click changes the service, and
    // the row follows when the service reports it. With this as the receiver, Qt drops the
    // connections when the dialog is destroyed.
    connect(&app.locationService(), &LocationService::changed, this, &SettingsDialog::rebuild);
    connect(&app.llmService(), &LLMService::changed, this, &SettingsDialog::rebuild);
    connect(&app.promptTemplateService(), &PromptTemplateService::changed, this, &SettingsDialog::rebuild);
    connect(&app.chatService(), &ChatService::changed, this, &SettingsDialog::rebuild);
    // A language chosen in the dialog shows in it at once.
    connect(&app.languageService(), &LanguageService::changed, this, &SettingsDialog::retranslate);
    // The first fill of the texts and states; until here the titles and most rows are blank.
    retranslate();
}

// The location row opens the location dialog.
void SettingsDialog::addLocationRow(QVBoxLayout *layout)
{
    m_locationTitle = sectionTitle(QString(), m_content);
    layout->addWidget(m_locationTitle);
    m_locationRow = rowButton(QString(), QString(), m_content);
    m_locationRow->setObjectName(QStringLiteral("locationRow"));
    addTrailingIcon(m_locationRow, QStringLiteral("outlined/edit"));
    layout->addWidget(m_locationRow);
    connect(m_locationRow, &QPushButton::clicked, this, [this] {
        // A new dialog is made for each click and deletes itself on close, so no pointer to it is
        // kept. The call to open returns at once, and the result is seen through the location
        // service's changed signal rather than a return value.
        auto *dialog = new LocationSettingsDialog(m_app, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &LocationSettingsDialog::message, this, &SettingsDialog::showMessage);
        dialog->open();
    });
}

// The model row opens the model configuration through the hook.
void SettingsDialog::addModelRow(QVBoxLayout *layout)
{
    m_modelTitle = sectionTitle(QString(), m_content);
    layout->addWidget(m_modelTitle);
    m_modelRow = rowButton(QString(), QString(), m_content);
    m_modelRow->setObjectName(QStringLiteral("modelRow"));
    addTrailingIcon(m_modelRow, QStringLiteral("filled/chevron_right"));
    layout->addWidget(m_modelRow);
    connect(m_modelRow, &QPushButton::clicked, this, [this] {
        if (m_hooks.openModelConfiguration)
            m_hooks.openModelConfiguration(this);
    });
}

// The customer task preferences; shown only with the plug-in that has them.
void SettingsDialog::addTaskPreferencesRow(QVBoxLayout *layout)
{
    // Title and row share one container, so rebuild can show or hide the whole section with a
    // single call and leave no stray heading.
    m_taskPrefs = new QWidget(m_content);
    auto *prefsLayout = new QVBoxLayout(m_taskPrefs);
    prefsLayout->setContentsMargins(0, 0, 0, 0);
    prefsLayout->addWidget(sectionTitle(QStringLiteral("Customer Task Preferences"), m_taskPrefs));
    QPushButton *prefsRow = rowButton(QStringLiteral("SFTP & E-mail Preferences"),
        QStringLiteral("Pre-fill SFTP connection details and default e-mail recipients for tasks"),
        m_taskPrefs);
    prefsRow->setObjectName(QStringLiteral("taskPreferencesRow"));
    AppIcons::setThemedIcon(prefsRow, QStringLiteral("filled/tune"));
    addTrailingIcon(prefsRow, QStringLiteral("filled/chevron_right"));
    prefsLayout->addWidget(prefsRow);
    layout->addWidget(m_taskPrefs);
    connect(prefsRow, &QPushButton::clicked, this, [this] {
        if (!m_hooks.makeTaskPreferences)
            return;
        // The notice callback is handed to another dialog and may be kept there, so it holds a
        // guarded pointer. If the settings are gone when it runs, the text is dropped instead of
        // reaching a deleted object.
        QPointer<SettingsDialog> self(this);
        QDialog *dialog = m_hooks.makeTaskPreferences(this, [self](const QString &text) {
            if (self)
                self->showMessage(text);
        });
        // The hook must return a dialog, since the pointer is used directly. As with the location
        // dialog, closing it also deletes it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
}

void SettingsDialog::addTemplateRows(QVBoxLayout *layout)
{
    layout->addWidget(sectionTitle(QStringLiteral("Prompt Templates"), m_content));
    // The second line stays empty here because it carries the template count, which rebuild fills
    // in.
    m_exportRow = rowButton(QStringLiteral("Export Templates"), QString(), m_content);
    m_importRow = rowButton(
        QStringLiteral("Import Templates"), QStringLiteral("Import templates from file"), m_content);
    AppIcons::setThemedIcon(m_exportRow, QStringLiteral("filled/upload"));
    AppIcons::setThemedIcon(m_importRow, QStringLiteral("filled/download"));
    layout->addWidget(m_exportRow);
    layout->addWidget(m_importRow);
    connect(m_exportRow, &QPushButton::clicked, this, &SettingsDialog::_exportTemplates);
    connect(m_importRow, &QPushButton::clicked, this, &SettingsDialog::_importTemplates);
}

// Whether tool messages show in the chat.
void SettingsDialog::addDebugSwitch(QVBoxLayout *layout)
{
    layout->addWidget(sectionTitle(QStringLiteral("Debug"), m_content));
    m_toolMessages = new ToggleSwitch(m_content);
    m_toolMessages->setObjectName(QStringLiteral("toolMessagesSwitch"));
    layout->addWidget(m_toolMessages);
    m_switchLine = new QLabel(m_content);
    m_switchLine->setObjectName(QStringLiteral("toolMessagesLine"));
    m_switchLine->setWordWrap(true);
    m_switchLine->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_switchLine);
    // Toggling writes to the chat service at once. The opposite direction, from service to switch,
    // runs in rebuild with the switch's signals blocked.
    connect(m_toolMessages, &QCheckBox::toggled, this,
        [this](bool on) { m_app.chatService().setShowToolMessages(on); });
}

// Looked up again on each call, so a text fetched after a language change is already in the new
// language.
const AppLocalizations &SettingsDialog::texts() const { return SettingsLook::texts(m_app); }

// Sets the texts that depend on the language alone, then calls rebuild for the rows whose lines
// mix language and state. A new translated label belongs here, or it keeps the old language while
// the dialog is open.
void SettingsDialog::retranslate()
{
    const AppLocalizations &l = texts();
    setWindowTitle(l.settings());
    m_title->setText(l.settings());
    m_locationTitle->setText(l.location());
    m_modelTitle->setText(l.llmConfiguration());
    m_languageTitle->setText(l.language());
    m_toolMessages->setText(l.showToolMessages());
    m_toolMessages->setToolTip(l.showToolMessagesDescription());
    m_switchLine->setText(l.showToolMessagesDescription());
    m_close->setText(l.close());
    m_scheduler->retranslate();
    rebuild();
}

// Works in two passes: first the margins and width, then the height, because wrapped rows need
// more height in a narrow dialog. It can be called again for another width, as each margin is set
// outright and not added to.
void SettingsDialog::fitToScreenWidth(int screenWidth)
{
    const SettingsRules::DialogWidth width = SettingsRules::dialogWidth(screenWidth);
    // The dialogs' one margin between the edges and the title, the sections
    // and the action row. On a narrow screen the scrolling sections reach
    // the edges (their scroll bar at the edge) and keep it inside.
    const QMargins margins = SmallWidgets::dialogMargins();
    // In full width the outer layout has no margin and each part carries its own side margins;
    // otherwise the outer layout has them and these are zero. Setting both would indent the
    // contents twice.
    const QMargins inside = width.fullWidth ? QMargins(margins.left(), 0, margins.right(), 0) : QMargins();
    if (width.fullWidth) {
        m_outer->setContentsMargins(0, 0, 0, 0);
        resize(screenWidth, height());
    } else {
        m_outer->setContentsMargins(margins);
        resize(width.contentWidth + margins.left() + margins.right(), height());
    }
    // The top margin moves to the title in full width, just as the bottom one moves to the button
    // row, because the outer layout then has neither.
    m_title->setContentsMargins(inside.left(), width.fullWidth ? margins.top() : 0, inside.right(), 2);
    m_content->layout()->setContentsMargins(inside);
    m_buttonRow->layout()->setContentsMargins(
        inside.left(), 4, inside.right(), width.fullWidth ? margins.bottom() : 0);
    // The sections take the scroll area's width; their rows wrap their
    // second lines to it.
    const int contentWidth = width.contentWidth - inside.left() - inside.right();
    // A floor of 300 pixels, lowered when the content itself is narrower: a content width of 500
    // gives 300, one of 280 gives 280.
    m_body->setMinimumWidth(std::min(contentWidth, 300));

    // Before its first show the dialog has a placeholder height; kept, it
    // squashed the body to a sliver that had to be scrolled section by section.
    // The scroll area's own hint is capped, so the body's is taken instead.
    m_outer->activate();
    // Rows with wrapping second lines grow as the width shrinks, so the height is asked for the
    // actual width where the layout supports it.
    const int bodyHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(contentWidth)
                                                          : m_content->sizeHint().height();
    // Swaps the scroll area's hint for the full height of its contents. With an outer hint of 700,
    // a scroll hint of 400 and contents of 900, the natural height is 700 - 400 + 900 = 1200.
    const int natural = m_outer->sizeHint().height() - m_body->sizeHint().height() + bodyHeight;
    // Zero means that neither a visible owner window nor a screen was found, and then the natural
    // height is used without a limit.
    int room = 0;
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isVisible())
        room = owner->height();
    else if (const QScreen *shown = screen())
        room = shown->availableGeometry().height();
    // Stays 40 pixels below the room: a natural height of 1200 in a window of 800 becomes 760, and
    // the sections scroll. The call names QWidget::width because the local width hides the method.
    resize(QWidget::width(), room > 0 ? std::min(natural, room - 40) : natural);
}

// Reads the current state from the services and writes it into the rows. It keeps no copy of its
// own, so it can run at any time after construction and as often as signals arrive.
void SettingsDialog::rebuild()
{
    // The position may be absent, so its coordinates are read only in the branch where it tests
    // true.
    const auto &position = m_app.locationService().cachedPosition();
    setRow(m_locationRow, texts().myLocation(),
        position ? QStringLiteral("Lat: %1, Lng: %2")
                       .arg(SettingsRules::fixedDecimals(position->latitude, 5),
                           SettingsRules::fixedDecimals(position->longitude, 5))
                 : texts().locationNotAvailable());
    // The state is also kept as a property, so it can be read without parsing the translated line.
    m_locationRow->setProperty("hasPosition", bool(position));
    m_locationRow->setIcon(position
            ? AppIcons::namedIcon(QStringLiteral("filled/location_on"), MaterialColors::green600)
            : AppIcons::namedIcon(QStringLiteral("outlined/location_off"), MaterialColors::grey500));

    LLMService &llm = m_app.llmService();
    const QString modelTitle = texts().llmConfiguration();
    // Both names go into one arg call, which replaces the markers in a single pass. A model name
    // holding a percent sign and a digit is therefore shown as it is.
    setRow(m_modelRow, modelTitle,
        llm.isConfigured() ? QStringLiteral("Configured: %1 - %2")
                                 .arg(LLMProviders::shownName(llm.currentProvider()), llm.currentModel())
                           : QStringLiteral("Not configured"));
    m_modelRow->setProperty("configured", llm.isConfigured());
    m_modelRow->setIcon(llm.isConfigured()
            ? AppIcons::namedIcon(QStringLiteral("filled/check_circle"), MaterialColors::green600)
            : AppIcons::namedIcon(QStringLiteral("filled/error"), MaterialColors::red600));

    // Without an active plug-in the id is empty and the section is hidden.
    m_taskPrefs->setVisible(activePluginId(m_app) == QLatin1String(kPalvanePluginId));
    setRow(m_exportRow, QStringLiteral("Export Templates"),
        QStringLiteral("Export %1 templates to file").arg(m_app.promptTemplateService().templates().size()));
    // Without the blocker, setChecked would emit toggled and write the value just read back to the
    // chat service, whose changed signal leads here again. It lasts until the end of the method,
    // so it must stay above setChecked.
    const QSignalBlocker block(m_toolMessages);
    m_toolMessages->setChecked(m_app.chatService().showToolMessages());
}

// An empty text means there is nothing to tell: it emits no signal and leaves the last message as
// it was.
void SettingsDialog::showMessage(const QString &text)
{
    if (text.isEmpty())
        return;
    m_lastMessage = text;
    // The screen behind shows it, over this dialog while it is open.
    Q_EMIT message(text);
}

// Hands the service the file dialogs and the active plug-in's id, which is empty when there is
// none. The task may finish after the dialog has closed, hence the guarded pointer in the
// callback.
void SettingsDialog::_exportTemplates()
{
    QPointer<SettingsDialog> self(this);
    startTask(
        m_app.promptTemplateService().exportTemplates(&Platform::fileDialogs(), activePluginId(m_app)), this,
        [self](const QString &text) {
            if (self)
                self->showMessage(text);
        },
        "Exporting the prompt templates");
}

// Runs like the export, but without a plug-in id. The template count in the export row is not
// touched here; it follows from the service's changed signal.
void SettingsDialog::_importTemplates()
{
    QPointer<SettingsDialog> self(this);
    startTask(
        m_app.promptTemplateService().importTemplates(&Platform::fileDialogs()), this,
        [self](const QString &text) {
            if (self)
                self->showMessage(text);
        },
        "Importing the prompt templates");
}
