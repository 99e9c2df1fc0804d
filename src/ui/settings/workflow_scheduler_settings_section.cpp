/*
 * Lets the user choose between the default task server and a custom address, and test the
 * connection. The flag m_useCustomServer is the section's truth: clicks set it, rebuild shows it
 * in the widgets, and _saveSettings writes it to the service. Choices and edits are saved as they
 * happen, so the apply button saves once more and gives the notice. A test runs as a task, and
 * m_testing keeps a second one from starting until its result is in.
 */
#include "ui/settings/workflow_scheduler_settings_section.h"
#include "ui/settings/settings_look.h"

#include "app/dovrelai_app.h"
#include "core/app_localizations.h"
#include "core/material_colors.h"
#include "core/task_start.h"
#include "desktop/skill_def_api_service.h"
#include "icons/app_icons.h"
#include "ui/widgets/theme_palette.h"
#include "workflows/orvix_service.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace SettingsLook;

namespace {

// The task server on this computer, the example of the address field.
const char *kExampleAddress = "http://localhost:8000";

} // namespace

WorkflowSchedulerSettingsSection::WorkflowSchedulerSettingsSection(DovrelAIApp &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    OrvixService &orvix = app.orvixService();
    const QString stored = orvix.customServerUrl().value_or(QString());
    // The mode is not stored separately but follows from the address: a missing or empty one
    // selects the default server.
    m_useCustomServer = !stored.isEmpty();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    m_title = sectionTitle(QString(), this);
    layout->addWidget(m_title);
    m_default = new QRadioButton(this);
    auto *defaultUrl = new QLabel(orvix.defaultServerUrl(), this);
    defaultUrl->setContentsMargins(24, 0, 0, 0);
    m_custom = new QRadioButton(this);
    layout->addWidget(m_default);
    layout->addWidget(defaultUrl);
    layout->addWidget(m_custom);
    // Filled before the signals are connected, and kept even while the field is hidden.
    m_url = new QLineEdit(stored, this);
    m_url->setPlaceholderText(QString::fromLatin1(kExampleAddress));
    layout->addWidget(m_url);
    auto *buttons = new QHBoxLayout;
    m_test = new QPushButton(this);
    AppIcons::setThemedIcon(m_test, QStringLiteral("filled/network_check"));
    m_apply = new QPushButton(this);
    // Enter in the address applies it; the settings dialog itself has no
    // default button that Enter would press instead.
    m_apply->setAutoDefault(false);
    connect(m_url, &QLineEdit::returnPressed, m_apply, &QPushButton::click);
    buttons->addWidget(m_test);
    buttons->addWidget(m_apply);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("testResult"));
    m_result->setWordWrap(true);
    m_result->hide();
    m_resultIcon = new QLabel(this);
    m_resultIcon->hide();
    auto *resultRow = new QHBoxLayout;
    resultRow->setSpacing(8);
    resultRow->addWidget(m_resultIcon, 0, Qt::AlignVCenter);
    resultRow->addWidget(m_result, 1);
    layout->addLayout(resultRow);

    // The clicked signal comes from the user and not from setChecked, so rebuild can set the
    // buttons without causing a save.
    connect(m_default, &QRadioButton::clicked, this, [this] { setUseCustom(false); });
    connect(m_custom, &QRadioButton::clicked, this, [this] { setUseCustom(true); });
    // Saves on each keystroke. The textEdited signal is not sent for text set by code, only for
    // the user's edits.
    connect(m_url, &QLineEdit::textEdited, this, [this] { _saveSettings(); });
    connect(m_apply, &QPushButton::clicked, this, &WorkflowSchedulerSettingsSection::_applySettings);
    connect(m_test, &QPushButton::clicked, this, &WorkflowSchedulerSettingsSection::_testConnection);
    retranslate();
}

void WorkflowSchedulerSettingsSection::retranslate()
{
    const AppLocalizations &l = texts(m_app);
    m_title->setText(l.workflowSchedulerServer());
    m_default->setText(l.defaultServerDovrel());
    m_custom->setText(l.customServerUrl());
    const QString urlLabel = l.serverUrlExample(QString::fromLatin1(kExampleAddress));
    m_url->setToolTip(urlLabel);
    m_url->setAccessibleName(urlLabel);
    m_apply->setText(l.apply());
    rebuild();
}

// Brings the widgets in line with the two flags and saves nothing, so it is also fit for a
// language change or the end of a test.
void WorkflowSchedulerSettingsSection::rebuild()
{
    // Sibling radio buttons exclude each other, and Qt ignores unchecking the one that is checked.
    // The check moves when the other button is set to true, so both calls are needed to cover both
    // directions.
    m_default->setChecked(!m_useCustomServer);
    m_custom->setChecked(m_useCustomServer);
    m_url->setVisible(m_useCustomServer);
    m_test->setEnabled(!m_testing);
    m_test->setText(m_testing ? texts(m_app).testingConnection() : texts(m_app).testConnection());
}

// The flag is set first because both following calls read it.
void WorkflowSchedulerSettingsSection::setUseCustom(bool custom)
{
    m_useCustomServer = custom;
    rebuild();
    _saveSettings();
}

void WorkflowSchedulerSettingsSection::_saveSettings()
{
    const QString text = m_url->text();
    // Choosing the default server clears the stored address but not the field, so switching back
    // to custom during the same session saves the typed address again.
    m_app.orvixService().setCustomServerUrl(m_useCustomServer ? std::optional<QString>(text) : std::nullopt);
    // The skills store reads the same address.
    SkillDefApiService::instance().refreshUrl();
}

void WorkflowSchedulerSettingsSection::_applySettings()
{
    _saveSettings();
    Q_EMIT message(texts(m_app).schedulerSettingsApplied());
}

// Tests the address now in the section. The old result is hidden first, so it cannot be taken for
// the answer to the new test.
void WorkflowSchedulerSettingsSection::_testConnection()
{
    // The button is disabled during a test as well; this guard also covers direct calls of the
    // method.
    if (m_testing)
        return;
    m_testing = true;
    m_result->hide();
    m_resultIcon->hide();
    rebuild();
    const QString address = m_useCustomServer ? m_url->text() : m_app.orvixService().defaultServerUrl();
    // The section can be deleted while the server is still being asked, and the callback then
    // finds a null pointer and returns before touching a widget.
    QPointer<WorkflowSchedulerSettingsSection> self(this);
    startTask(
        m_app.orvixService().testConnection(address), this,
        [self](const OrvixConnectionResult &result) {
            if (!self)
                return;
            // Cleared for success and failure alike, before the rebuild at the end, which enables
            // the button and restores its text.
            self->m_testing = false;
            self->m_result->setText(result.message);
            // Copied out of the result because the style callback below may run after this one has
            // returned, when the result is gone.
            const bool success = result.success;
            QLabel *box = self->m_result;
            ThemePalette::follow(box, [box, success] {
                box->setStyleSheet(statusBoxSheet(box, success ? StatusTone::good : StatusTone::bad, 8));
            });
            self->m_result->setProperty("success", result.success);
            self->m_result->show();
            // The icon is drawn for the screen's pixel ratio, so it stays sharp on a high-density
            // display.
            self->m_resultIcon->setPixmap(result.success
                    ? AppIcons::named(QStringLiteral("filled/check_circle"), MaterialColors::green800, 22,
                        self->devicePixelRatioF())
                    : AppIcons::named(QStringLiteral("filled/error"), MaterialColors::red800, 22,
                        self->devicePixelRatioF()));
            self->m_resultIcon->show();
            self->rebuild();
        },
        "Testing the scheduler connection");
}
