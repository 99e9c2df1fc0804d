#include "ui/settings/settings_dialog.h"
#include "core/material_colors.h"
#include "ui/widgets/small_widgets.h"

#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/platform/file_dialogs.h"
#include "desktop/language_service.h"
#include "desktop/location_service.h"
#include "desktop/prompt_template_service.h"
#include "desktop/settings_rules.h"
#include "desktop/skill_def_api_service.h"
#include "llm/llm_provider.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "icons/app_icons.h"
#include "ui/widgets/theme_palette.h"
#include "ui/widgets/toggle_switch.h"
#include "workflows/orvix_service.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

enum class StatusTone { good, bad, notice };

// A status box in either theme: dark text on the tone's palest shade in the
// light theme, the tone's light shade on a tint of it in the dark one.
QString statusBoxSheet(const QWidget *box, StatusTone tone, int padding)
{
    const bool dark = ThemePalette::isDark(box);
    QColor text;
    QColor ground;
    switch (tone) {
    case StatusTone::good:
        text = dark ? MaterialColors::green300 : MaterialColors::green900;
        ground = dark ? MaterialColors::green800 : MaterialColors::green50;
        break;
    case StatusTone::bad:
        text = dark ? MaterialColors::red200 : MaterialColors::red900;
        ground = dark ? MaterialColors::red800 : MaterialColors::red50;
        break;
    case StatusTone::notice:
        text = dark ? MaterialColors::orange200 : MaterialColors::brown900;
        ground = dark ? MaterialColors::orange800 : MaterialColors::orange50;
        break;
    }
    if (dark)
        ground.setAlphaF(0.22);
    return QStringLiteral("color: %1; background: %2; padding: %3px; border-radius: 6px;")
        .arg(text.name(), ground.name(QColor::HexArgb))
        .arg(padding);
}

const char *kPalvanePluginId = "com.dovrel.palvaneai";

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// A "&" in a button text would mark a shortcut key.
void setRow(QPushButton *row, const QString &title, const QString &subtitle)
{
    QString text = title + QLatin1Char('\n') + subtitle;
    row->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

// A tappable row: title over a second line.
QPushButton *rowButton(const QString &title, const QString &subtitle, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    setRow(button, title, subtitle);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The mark at a row's end: an arrow or an edit pencil.
void addTrailingIcon(QPushButton *row, const QString &icon)
{
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 12, 0);
    line->addStretch(1);
    auto *mark = new QLabel(row);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    AppIcons::setThemedPixmap(mark, icon, 20);
    line->addWidget(mark);
}

QString activePluginId(DovrelAIApp &app)
{
    ProjectPlugin *plugin = app.pluginManager().activePlugin();
    return plugin ? plugin->id() : QString();
}

} // namespace

// ---------------------------------------------------------------------------

WorkflowSchedulerSettingsSection::WorkflowSchedulerSettingsSection(DovrelAIApp &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
{
    OrvixService &orvix = app.orvixService();
    const QString stored = orvix.customServerUrl().value_or(QString());
    m_useCustomServer = !stored.isEmpty();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(sectionTitle(
        localized(&AppLocalizations::workflowSchedulerServer, "Workflow Scheduler Server"), this));
    m_default = new QRadioButton(
        localized(&AppLocalizations::defaultServerDovrel, "Default Server (Dovrel)"), this);
    auto *defaultUrl = new QLabel(orvix.defaultServerUrl(), this);
    defaultUrl->setContentsMargins(24, 0, 0, 0);
    m_custom = new QRadioButton(localized(&AppLocalizations::customServerUrl, "Custom Server URL"), this);
    layout->addWidget(m_default);
    layout->addWidget(defaultUrl);
    layout->addWidget(m_custom);
    const QString example = QStringLiteral("http://localhost:8000");
    m_url = new QLineEdit(stored, this);
    m_url->setPlaceholderText(example);
    const AppLocalizations *l = AppLocalizations::of();
    const QString urlLabel
        = l ? l->serverUrlExample(example) : QStringLiteral("Server URL (e.g. %1)").arg(example);
    m_url->setToolTip(urlLabel);
    m_url->setAccessibleName(urlLabel);
    layout->addWidget(m_url);
    auto *buttons = new QHBoxLayout;
    m_test = new QPushButton(localized(&AppLocalizations::testConnection, "Test Connection"), this);
    AppIcons::setThemedIcon(m_test, QStringLiteral("filled/network_check"));
    m_apply = new QPushButton(localized(&AppLocalizations::apply, "Apply"), this);
    m_apply->setDefault(true);
    buttons->addWidget(m_test);
    buttons->addWidget(m_apply);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_result = new QLabel(this);
    m_result->setWordWrap(true);
    m_result->hide();
    m_resultIcon = new QLabel(this);
    m_resultIcon->hide();
    auto *resultRow = new QHBoxLayout;
    resultRow->addWidget(m_resultIcon, 0, Qt::AlignTop);
    resultRow->addWidget(m_result, 1);
    layout->addLayout(resultRow);

    connect(m_default, &QRadioButton::clicked, this, [this] { _setUseCustom(false); });
    connect(m_custom, &QRadioButton::clicked, this, [this] { _setUseCustom(true); });
    connect(m_url, &QLineEdit::textEdited, this, [this] { _saveSettings(); });
    connect(m_apply, &QPushButton::clicked, this, &WorkflowSchedulerSettingsSection::_applySettings);
    connect(m_test, &QPushButton::clicked, this, &WorkflowSchedulerSettingsSection::_testConnection);
    _rebuild();
}

void WorkflowSchedulerSettingsSection::_rebuild()
{
    m_default->setChecked(!m_useCustomServer);
    m_custom->setChecked(m_useCustomServer);
    m_url->setVisible(m_useCustomServer);
    m_test->setEnabled(!m_testing);
    m_test->setText(m_testing ? localized(&AppLocalizations::testingConnection, "Testing…")
                              : localized(&AppLocalizations::testConnection, "Test Connection"));
}

void WorkflowSchedulerSettingsSection::_setUseCustom(bool custom)
{
    m_useCustomServer = custom;
    _rebuild();
    _saveSettings();
}

void WorkflowSchedulerSettingsSection::_saveSettings()
{
    const QString text = m_url->text();
    m_app.orvixService().setCustomServerUrl(m_useCustomServer ? std::optional<QString>(text) : std::nullopt);
    // The skills store reads the same address.
    SkillDefApiService::instance().refreshUrl();
}

void WorkflowSchedulerSettingsSection::_applySettings()
{
    _saveSettings();
    Q_EMIT message(localized(
        &AppLocalizations::schedulerSettingsApplied, "Workflow Scheduler Server settings applied!"));
}

void WorkflowSchedulerSettingsSection::_testConnection()
{
    if (m_testing)
        return;
    m_testing = true;
    m_result->hide();
    m_resultIcon->hide();
    _rebuild();
    const QString address = m_useCustomServer ? m_url->text() : m_app.orvixService().defaultServerUrl();
    QPointer<WorkflowSchedulerSettingsSection> self(this);
    QCoro::connect(
        m_app.orvixService().testConnection(address), this, [self](const OrvixConnectionResult &result) {
            if (!self)
                return;
            self->m_testing = false;
            self->m_result->setText(result.message);
            const bool success = result.success;
            QLabel *box = self->m_result;
            ThemePalette::follow(box, [box, success] {
                box->setStyleSheet(statusBoxSheet(box, success ? StatusTone::good : StatusTone::bad, 8));
            });
            self->m_result->setProperty("success", result.success);
            self->m_result->show();
            self->m_resultIcon->setPixmap(result.success
                    ? AppIcons::named(QStringLiteral("filled/check_circle"), MaterialColors::green800, 22,
                        self->devicePixelRatioF())
                    : AppIcons::named(QStringLiteral("filled/error"), MaterialColors::red800, 22,
                        self->devicePixelRatioF()));
            self->m_resultIcon->show();
            self->_rebuild();
        });
}

// ---------------------------------------------------------------------------

LocationSettingsDialog::LocationSettingsDialog(DovrelAIApp &app, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("locationDialog"));
    setWindowTitle(localized(&AppLocalizations::locationSettings, "Location Settings"));
    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("locationStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    m_refresh
        = new QPushButton(localized(&AppLocalizations::refreshGpsLocation, "Refresh GPS Location"), this);
    layout->addWidget(m_refresh);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(
        new QLabel(QStringLiteral("<b>%1</b>")
                       .arg(localized(&AppLocalizations::manualOverride, "Manual Override").toHtmlEscaped()),
            this));
    auto *hint = new QLabel(
        localized(&AppLocalizations::manualOverrideHint, "If GPS is inaccurate, enter coordinates manually:"),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    const QString latitude = localized(&AppLocalizations::latitude, "Latitude");
    const QString longitude = localized(&AppLocalizations::longitude, "Longitude");
    m_latitude = new QLineEdit(this);
    m_latitude->setPlaceholderText(QStringLiteral("47.070714"));
    m_latitude->setAccessibleName(latitude);
    m_longitude = new QLineEdit(this);
    m_longitude->setPlaceholderText(QStringLiteral("15.439504"));
    m_longitude->setAccessibleName(longitude);
    layout->addWidget(new QLabel(latitude, this));
    layout->addWidget(m_latitude);
    layout->addWidget(new QLabel(longitude, this));
    layout->addWidget(m_longitude);
    m_error = new QLabel(this);
    m_error->setStyleSheet(QStringLiteral("color: %1; font-size: small;").arg(MaterialColors::red700.name()));
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);
    auto *note = new QLabel(localized(&AppLocalizations::commonCities,
                                "Common cities:\n• Graz: 47.070714, 15.439504\n• Vienna: 48.2082, 16.3738\n"
                                "• Vollmaren: 51.5344, 9.9323"),
        this);
    note->setStyleSheet(QStringLiteral("color: grey; font-style: italic;"));
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close
        = buttons->addButton(localized(&AppLocalizations::close, "Close"), QDialogButtonBox::RejectRole);
    m_save = buttons->addButton(localized(&AppLocalizations::saveManualLocation, "Save Manual Location"),
        QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &LocationSettingsDialog::_saveManualLocation);
    connect(m_refresh, &QPushButton::clicked, this, &LocationSettingsDialog::_refreshLocation);

    LocationService &location = app.locationService();
    if (const auto &position = location.currentPosition()) {
        m_latitude->setText(SettingsRules::fixedDecimals(position->latitude, 6));
        m_longitude->setText(SettingsRules::fixedDecimals(position->longitude, 6));
    }
    connect(&location, &LocationService::changed, this, &LocationSettingsDialog::_rebuildStatus);
    _rebuildStatus();
}

void LocationSettingsDialog::_rebuildStatus()
{
    const auto &position = m_app.locationService().currentPosition();
    if (!position) {
        m_status->setText(localized(&AppLocalizations::noLocation, "No Location"));
        m_status->setStyleSheet(statusBoxSheet(m_status, StatusTone::notice, 10));
    } else {
        m_status->setText(
            QStringLiteral("<b>%1</b><br>%2: %3<br>%4: %5")
                .arg(localized(&AppLocalizations::currentLocation, "Current Location").toHtmlEscaped(),
                    localized(&AppLocalizations::latitude, "Latitude"),
                    SettingsRules::fixedDecimals(position->latitude, 6),
                    localized(&AppLocalizations::longitude, "Longitude"),
                    SettingsRules::fixedDecimals(position->longitude, 6)));
        m_status->setStyleSheet(statusBoxSheet(m_status, StatusTone::good, 10));
    }
    m_refresh->setEnabled(!m_refreshing);
}

void LocationSettingsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _rebuildStatus();
}

void LocationSettingsDialog::_setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void LocationSettingsDialog::_refreshLocation()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    _setError({});
    _rebuildStatus();
    QPointer<LocationSettingsDialog> self(this);
    auto task = [](QPointer<LocationSettingsDialog> self, LocationService *location) -> QCoro::Task<> {
        std::optional<GeoPosition> position;
        QString failure;
        try {
            position = co_await location->getCurrentLocation();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        self->m_refreshing = false;
        if (!failure.isEmpty()) {
            const AppLocalizations *l = AppLocalizations::of();
            self->_setError(l ? l->errorMessage(failure) : QStringLiteral("Error: ") + failure);
        } else if (!position) {
            self->_setError(localized(
                &AppLocalizations::couldNotGetLocation, "Could not get location. Please check permissions."));
        } else {
            self->m_latitude->setText(SettingsRules::fixedDecimals(position->latitude, 6));
            self->m_longitude->setText(SettingsRules::fixedDecimals(position->longitude, 6));
            Q_EMIT self->message(
                localized(&AppLocalizations::locationRefreshed, "Location refreshed successfully"));
        }
        self->_rebuildStatus();
    };
    QCoro::connect(task(self, &m_app.locationService()), this, [] {});
}

void LocationSettingsDialog::_saveManualLocation()
{
    const auto parsed = SettingsRules::parseManualLocation(m_latitude->text(), m_longitude->text());
    const AppLocalizations *l = AppLocalizations::of();
    if (!parsed.ok()) {
        using Fault = SettingsRules::ManualLocation::Fault;
        _setError(!l                                ? parsed.error
                : parsed.fault == Fault::outOfRange ? l->coordinatesOutOfRange()
                                                    : l->invalidCoordinates());
        return;
    }
    _setError({});
    m_app.locationService().setManualLocation(parsed.latitude, parsed.longitude);
    const QString lat = SettingsRules::shortestDecimal(parsed.latitude);
    const QString lng = SettingsRules::shortestDecimal(parsed.longitude);
    Q_EMIT message(
        l ? l->manualLocationSaved(lat, lng) : QStringLiteral("Manual location saved: %1, %2").arg(lat, lng));
    accept();
}

// ---------------------------------------------------------------------------

SettingsDialog::SettingsDialog(DovrelAIApp &app, Hooks hooks, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
    , m_hooks(std::move(hooks))
{
    const AppLocalizations &texts = this->texts();
    setWindowTitle(texts.settings());
    m_outer = new QVBoxLayout(this);
    // The title in the dialog itself: over the barrier it has no frame of its own.
    QLabel *title = SmallWidgets::titleLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setContentsMargins(9, 6, 9, 2);
    m_outer->addWidget(title);
    m_body = new QScrollArea(this);
    m_body->setWidgetResizable(true);
    m_body->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(m_body);
    auto *layout = new QVBoxLayout(m_content);
    m_body->setWidget(m_content);
    m_outer->addWidget(m_body, 1);

    m_scheduler = new WorkflowSchedulerSettingsSection(app, m_content);
    layout->addWidget(m_scheduler);
    connect(m_scheduler, &WorkflowSchedulerSettingsSection::message, this, &SettingsDialog::_showMessage);

    layout->addWidget(sectionTitle(localized(&AppLocalizations::location, "Location"), m_content));
    m_locationRow = rowButton(localized(&AppLocalizations::myLocation, "My Location"), QString(), m_content);
    m_locationRow->setObjectName(QStringLiteral("locationRow"));
    addTrailingIcon(m_locationRow, QStringLiteral("outlined/edit"));
    layout->addWidget(m_locationRow);
    connect(m_locationRow, &QPushButton::clicked, this, [this] {
        auto *dialog = new LocationSettingsDialog(m_app, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &LocationSettingsDialog::message, this, &SettingsDialog::_showMessage);
        dialog->open();
    });

    const QString modelTitle = texts.llmConfiguration();
    layout->addWidget(sectionTitle(modelTitle, m_content));
    m_modelRow = rowButton(modelTitle, QString(), m_content);
    addTrailingIcon(m_modelRow, QStringLiteral("filled/chevron_right"));
    layout->addWidget(m_modelRow);
    connect(m_modelRow, &QPushButton::clicked, this, [this] {
        if (m_hooks.openModelConfiguration)
            m_hooks.openModelConfiguration(this);
    });

    m_taskPrefs = new QWidget(m_content);
    auto *prefsLayout = new QVBoxLayout(m_taskPrefs);
    prefsLayout->setContentsMargins(0, 0, 0, 0);
    prefsLayout->addWidget(sectionTitle(QStringLiteral("Customer Task Preferences"), m_taskPrefs));
    QPushButton *prefsRow = rowButton(QStringLiteral("SFTP & E-mail Preferences"),
        QStringLiteral("Pre-fill SFTP connection details and default e-mail recipients for tasks"),
        m_taskPrefs);
    AppIcons::setThemedIcon(prefsRow, QStringLiteral("filled/tune"));
    addTrailingIcon(prefsRow, QStringLiteral("filled/chevron_right"));
    prefsLayout->addWidget(prefsRow);
    layout->addWidget(m_taskPrefs);
    connect(prefsRow, &QPushButton::clicked, this, [this] {
        if (!m_hooks.makeTaskPreferences)
            return;
        QPointer<SettingsDialog> self(this);
        QDialog *dialog = m_hooks.makeTaskPreferences(this, [self](const QString &text) {
            if (self)
                Q_EMIT self->message(text);
        });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });

    layout->addWidget(sectionTitle(QStringLiteral("Prompt Templates"), m_content));
    m_exportRow = rowButton(QStringLiteral("Export Templates"), QString(), m_content);
    m_importRow = rowButton(
        QStringLiteral("Import Templates"), QStringLiteral("Import templates from file"), m_content);
    AppIcons::setThemedIcon(m_exportRow, QStringLiteral("filled/upload"));
    AppIcons::setThemedIcon(m_importRow, QStringLiteral("filled/download"));
    layout->addWidget(m_exportRow);
    layout->addWidget(m_importRow);
    connect(m_exportRow, &QPushButton::clicked, this, &SettingsDialog::_exportTemplates);
    connect(m_importRow, &QPushButton::clicked, this, &SettingsDialog::_importTemplates);

    layout->addWidget(sectionTitle(texts.language(), m_content));
    if (m_hooks.makeLanguageSelector)
        layout->addWidget(m_hooks.makeLanguageSelector(m_content));

    layout->addWidget(sectionTitle(QStringLiteral("Debug"), m_content));
    m_toolMessages = new ToggleSwitch(texts.showToolMessages(), m_content);
    m_toolMessages->setToolTip(texts.showToolMessagesDescription());
    layout->addWidget(m_toolMessages);
    auto *switchLine = new QLabel(m_toolMessages->toolTip(), m_content);
    switchLine->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(switchLine);
    connect(m_toolMessages, &QCheckBox::toggled, this,
        [this](bool on) { m_app.chatService().setShowToolMessages(on); });
    layout->addStretch();

    m_messageLine = new QLabel(this);
    m_messageLine->hide();
    m_outer->addWidget(m_messageLine);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(texts.close(), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    m_outer->addWidget(buttons);

    connect(&app.locationService(), &LocationService::changed, this, &SettingsDialog::_rebuild);
    connect(&app.llmService(), &LLMService::changed, this, &SettingsDialog::_rebuild);
    connect(&app.promptTemplateService(), &PromptTemplateService::changed, this, &SettingsDialog::_rebuild);
    connect(&app.chatService(), &ChatService::changed, this, &SettingsDialog::_rebuild);
    _rebuild();
}

const AppLocalizations &SettingsDialog::texts() const
{
    return AppLocalizations::forLocale(m_app.languageService().currentLocale());
}

void SettingsDialog::fitToScreenWidth(int screenWidth)
{
    const SettingsRules::DialogWidth width = SettingsRules::dialogWidth(screenWidth);
    if (width.fullWidth) {
        m_outer->setContentsMargins(0, 0, 0, 0);
        resize(screenWidth, height());
    } else {
        m_outer->setContentsMargins(40, 24, 40, 24);
        resize(width.contentWidth + 80, height());
    }
    m_content->setFixedWidth(width.contentWidth - (width.fullWidth ? 0 : 20));

    // Before its first show the dialog has a placeholder height; kept, it
    // squashed the body to a sliver that had to be scrolled section by section.
    // The scroll area's own hint is capped, so the body's is taken instead.
    m_outer->activate();
    const int natural
        = m_outer->sizeHint().height() - m_body->sizeHint().height() + m_content->sizeHint().height();
    int room = 0;
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isVisible())
        room = owner->height();
    else if (const QScreen *shown = screen())
        room = shown->availableGeometry().height();
    resize(QWidget::width(), room > 0 ? std::min(natural, room - 40) : natural);
}

void SettingsDialog::_rebuild()
{
    const auto &position = m_app.locationService().currentPosition();
    setRow(m_locationRow, localized(&AppLocalizations::myLocation, "My Location"),
        position ? QStringLiteral("Lat: %1, Lng: %2")
                       .arg(SettingsRules::fixedDecimals(position->latitude, 5),
                           SettingsRules::fixedDecimals(position->longitude, 5))
                 : localized(&AppLocalizations::locationNotAvailable, "Location not available"));
    m_locationRow->setProperty("hasPosition", bool(position));
    m_locationRow->setIcon(position
            ? AppIcons::namedIcon(QStringLiteral("filled/location_on"), MaterialColors::green600)
            : AppIcons::namedIcon(QStringLiteral("outlined/location_off"), MaterialColors::grey500));

    LLMService &llm = m_app.llmService();
    const QString modelTitle = texts().llmConfiguration();
    setRow(m_modelRow, modelTitle,
        llm.isConfigured() ? QStringLiteral("Configured: %1 - %2")
                                 .arg(LLMProviders::name(llm.currentProvider()), llm.currentModel())
                           : QStringLiteral("Not configured"));
    m_modelRow->setProperty("configured", llm.isConfigured());
    m_modelRow->setIcon(llm.isConfigured()
            ? AppIcons::namedIcon(QStringLiteral("filled/check_circle"), MaterialColors::green600)
            : AppIcons::namedIcon(QStringLiteral("filled/error"), MaterialColors::red600));

    m_taskPrefs->setVisible(activePluginId(m_app) == QLatin1String(kPalvanePluginId));
    setRow(m_exportRow, QStringLiteral("Export Templates"),
        QStringLiteral("Export %1 templates to file").arg(m_app.promptTemplateService().templates().size()));
    const QSignalBlocker block(m_toolMessages);
    m_toolMessages->setChecked(m_app.chatService().showToolMessages());
}

void SettingsDialog::_showMessage(const QString &text)
{
    if (text.isEmpty())
        return;
    m_lastMessage = text;
    m_messageLine->setText(text);
    m_messageLine->show();
    QPointer<QLabel> line(m_messageLine);
    QTimer::singleShot(4000, m_messageLine, [line, text] {
        if (line && line->text() == text)
            line->hide();
    });
    Q_EMIT message(text);
}

void SettingsDialog::_exportTemplates()
{
    QPointer<SettingsDialog> self(this);
    QCoro::connect(
        m_app.promptTemplateService().exportTemplates(&Platform::fileDialogs(), activePluginId(m_app)), this,
        [self](const QString &text) {
            if (self)
                self->_showMessage(text);
        });
}

void SettingsDialog::_importTemplates()
{
    QPointer<SettingsDialog> self(this);
    QCoro::connect(m_app.promptTemplateService().importTemplates(&Platform::fileDialogs()), this,
        [self](const QString &text) {
            if (self)
                self->_showMessage(text);
        });
}
