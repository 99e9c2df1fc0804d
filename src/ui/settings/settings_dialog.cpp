#include "ui/settings/settings_dialog.h"
#include "core/material_colors.h"
#include "core/task_start.h"
#include "ui/widgets/form_scroll_area.h"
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
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

enum class StatusTone { good, bad, notice };

struct StatusColors {
    QColor text;
    QColor ground;
};

// A status box in either theme: dark text on the tone's palest shade in the
// light theme, the tone's light shade on a tint of it in the dark one.
StatusColors statusColors(const QWidget *box, StatusTone tone)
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
    return { text, ground };
}

QString statusBoxSheet(const QWidget *box, StatusTone tone, int padding)
{
    const StatusColors colors = statusColors(box, tone);
    return QStringLiteral("color: %1; background: %2; padding: %3px; border-radius: 6px;")
        .arg(colors.text.name(), colors.ground.name(QColor::HexArgb))
        .arg(padding);
}

const char *kPalvanePluginId = "com.dovrel.palvaneai";
// The task server on this computer, the example of the address field.
const char *kExampleAddress = "http://localhost:8000";

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// A tappable row of the dialog: an icon, a title over a second line that
// wraps, and a mark at its end (an arrow or an edit pencil), each with room
// of its own. The button's own text carries both lines for screen readers.
class SettingsRow : public QPushButton
{
public:
    explicit SettingsRow(QWidget *parent)
        : QPushButton(parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setIconSize(QSize(24, 24));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(16);
        m_iconSlot = new QWidget(this);
        m_iconSlot->setFixedSize(iconSize());
        row->addWidget(m_iconSlot, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = new QLabel(this);
        m_title->setObjectName(QStringLiteral("rowTitle"));
        m_subtitle = new QLabel(this);
        m_subtitle->setObjectName(QStringLiteral("rowSubtitle"));
        m_subtitle->setWordWrap(true);
        for (QLabel *label : { m_title, m_subtitle }) {
            label->setTextFormat(Qt::PlainText);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(label);
        }
        row->addLayout(texts, 1);
        m_mark = new QLabel(this);
        m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_mark->hide();
        row->addWidget(m_mark, 0, Qt::AlignVCenter);
    }

    void setTexts(const QString &title, const QString &subtitle)
    {
        m_title->setText(title);
        m_subtitle->setText(subtitle);
        m_subtitle->setVisible(!subtitle.isEmpty());
        // A "&" in a button text would mark a shortcut key.
        QString text = title + QLatin1Char('\n') + subtitle;
        setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        updateGeometry();
    }
    void setMark(const QString &icon)
    {
        AppIcons::setThemedPixmap(m_mark, icon, 20);
        m_mark->show();
    }

    QSize sizeHint() const override
    {
        // As high as the second line wraps at the row's own width.
        QSize hint = layout()->sizeHint();
        if (width() > 0)
            hint.setHeight(heightForWidth(width()));
        return hint;
    }
    QSize minimumSizeHint() const override
    {
        // The second line wraps: at the width the row has, it needs the
        // height of that width, not that of its narrowest wrapping.
        QSize least = layout()->minimumSize();
        if (width() > least.width())
            least.setHeight(std::min(least.height(), heightForWidth(width())));
        return least;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The button's frame (hover, press, focus) without its text and
        // icon: the labels and the icon slot show those.
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);
        if (!icon().isNull())
            icon().paint(&painter, m_iconSlot->geometry(), Qt::AlignCenter,
                isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }

private:
    QWidget *m_iconSlot = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_mark = nullptr;
};

void setRow(QPushButton *row, const QString &title, const QString &subtitle)
{
    static_cast<SettingsRow *>(row)->setTexts(title, subtitle);
}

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

// The texts of the language the language service holds: an open dialog
// follows a change of it at once.
const AppLocalizations &textsOf(DovrelAIApp &app)
{
    return AppLocalizations::forLocale(app.languageService().currentLocale());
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
    m_title = sectionTitle(QString(), this);
    layout->addWidget(m_title);
    m_default = new QRadioButton(this);
    auto *defaultUrl = new QLabel(orvix.defaultServerUrl(), this);
    defaultUrl->setContentsMargins(24, 0, 0, 0);
    m_custom = new QRadioButton(this);
    layout->addWidget(m_default);
    layout->addWidget(defaultUrl);
    layout->addWidget(m_custom);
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

    connect(m_default, &QRadioButton::clicked, this, [this] { _setUseCustom(false); });
    connect(m_custom, &QRadioButton::clicked, this, [this] { _setUseCustom(true); });
    connect(m_url, &QLineEdit::textEdited, this, [this] { _saveSettings(); });
    connect(m_apply, &QPushButton::clicked, this, &WorkflowSchedulerSettingsSection::_applySettings);
    connect(m_test, &QPushButton::clicked, this, &WorkflowSchedulerSettingsSection::_testConnection);
    retranslate();
}

void WorkflowSchedulerSettingsSection::retranslate()
{
    const AppLocalizations &l = textsOf(m_app);
    m_title->setText(l.workflowSchedulerServer());
    m_default->setText(l.defaultServerDovrel());
    m_custom->setText(l.customServerUrl());
    const QString urlLabel = l.serverUrlExample(QString::fromLatin1(kExampleAddress));
    m_url->setToolTip(urlLabel);
    m_url->setAccessibleName(urlLabel);
    m_apply->setText(l.apply());
    _rebuild();
}

void WorkflowSchedulerSettingsSection::_rebuild()
{
    m_default->setChecked(!m_useCustomServer);
    m_custom->setChecked(m_useCustomServer);
    m_url->setVisible(m_useCustomServer);
    m_test->setEnabled(!m_testing);
    m_test->setText(m_testing ? textsOf(m_app).testingConnection() : textsOf(m_app).testConnection());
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
    Q_EMIT message(textsOf(m_app).schedulerSettingsApplied());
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
    startTask(
        m_app.orvixService().testConnection(address), this,
        [self](const OrvixConnectionResult &result) {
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
        },
        "Testing the scheduler connection");
}

// ---------------------------------------------------------------------------

LocationSettingsDialog::LocationSettingsDialog(DovrelAIApp &app, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("locationDialog"));
    const QString title = localized(&AppLocalizations::locationSettings, "Location Settings");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    // The title in the dialog itself: over the barrier it has no frame of its own.
    QLabel *heading = SmallWidgets::titleLabel(title, this);
    heading->setObjectName(QStringLiteral("locationTitle"));
    layout->addWidget(heading);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("locationCard"));
    auto *card = new QHBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(10);
    m_statusIcon = new QLabel(m_card);
    m_statusIcon->setObjectName(QStringLiteral("locationStatusIcon"));
    m_statusIcon->setAlignment(Qt::AlignTop);
    card->addWidget(m_statusIcon);
    m_status = new QLabel(m_card);
    m_status->setObjectName(QStringLiteral("locationStatus"));
    m_status->setWordWrap(true);
    card->addWidget(m_status, 1);
    layout->addWidget(m_card);
    m_refresh
        = new QPushButton(localized(&AppLocalizations::refreshGpsLocation, "Refresh GPS Location"), this);
    m_refresh->setObjectName(QStringLiteral("locationRefresh"));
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
    QLabel *error = m_error;
    ThemePalette::follow(error, [error] {
        error->setStyleSheet(
            QStringLiteral("color: %1; font-size: small;").arg(SmallWidgets::errorText(error).name()));
    });
    m_error->setWordWrap(true);
    m_error->hide();
    layout->addWidget(m_error);
    auto *note = new QLabel(localized(&AppLocalizations::commonCities,
                                "Common cities:\n• Graz: 47.070714, 15.439504\n• Vienna: 48.2082, 16.3738\n"
                                "• Vollmaren: 51.5344, 9.9323"),
        this);
    note->setStyleSheet(QStringLiteral("font-style: italic;"));
    note->setForegroundRole(QPalette::PlaceholderText);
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
    if (const auto &position = location.cachedPosition()) {
        m_latitude->setText(SettingsRules::fixedDecimals(position->latitude, 6));
        m_longitude->setText(SettingsRules::fixedDecimals(position->longitude, 6));
    }
    connect(&location, &LocationService::changed, this, &LocationSettingsDialog::_rebuildStatus);
    _rebuildStatus();
}

void LocationSettingsDialog::_rebuildStatus()
{
    const auto &position = m_app.locationService().cachedPosition();
    const StatusColors colors = statusColors(m_card, position ? StatusTone::good : StatusTone::notice);
    m_card->setStyleSheet(QStringLiteral("QFrame#locationCard { background: %1; border-radius: 6px; }"
                                         "QFrame#locationCard QLabel { color: %2; background: transparent; }")
                              .arg(colors.ground.name(QColor::HexArgb), colors.text.name()));
    const int iconSize = m_status->fontMetrics().height() + 4;
    m_statusIcon->setPixmap(AppIcons::namedIcon(
        position ? QStringLiteral("filled/location_on") : QStringLiteral("outlined/location_off"),
        colors.text)
                                .pixmap(iconSize, iconSize));
    m_refresh->setIcon(
        AppIcons::namedIcon(QStringLiteral("outlined/refresh"), palette().color(QPalette::ButtonText)));
    if (!position) {
        m_status->setText(localized(&AppLocalizations::noLocation, "No Location"));
    } else {
        m_status->setText(
            QStringLiteral("<b>%1</b><br>%2: %3<br>%4: %5")
                .arg(localized(&AppLocalizations::currentLocation, "Current Location").toHtmlEscaped(),
                    localized(&AppLocalizations::latitude, "Latitude"),
                    SettingsRules::fixedDecimals(position->latitude, 6),
                    localized(&AppLocalizations::longitude, "Longitude"),
                    SettingsRules::fixedDecimals(position->longitude, 6)));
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
    startTask(task(self, &m_app.locationService()), "Refreshing the location");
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

    m_scheduler = new WorkflowSchedulerSettingsSection(app, m_content);
    layout->addWidget(m_scheduler);
    connect(m_scheduler, &WorkflowSchedulerSettingsSection::message, this, &SettingsDialog::_showMessage);

    addLocationRow(layout);
    addModelRow(layout);
    addTaskPreferencesRow(layout);
    addTemplateRows(layout);
    m_languageTitle = sectionTitle(QString(), m_content);
    layout->addWidget(m_languageTitle);
    if (m_hooks.makeLanguageSelector)
        layout->addWidget(m_hooks.makeLanguageSelector(m_content));

    addDebugSwitch(layout);
    layout->addStretch();

    auto *buttons = new QDialogButtonBox(this);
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

    connect(&app.locationService(), &LocationService::changed, this, &SettingsDialog::_rebuild);
    connect(&app.llmService(), &LLMService::changed, this, &SettingsDialog::_rebuild);
    connect(&app.promptTemplateService(), &PromptTemplateService::changed, this, &SettingsDialog::_rebuild);
    connect(&app.chatService(), &ChatService::changed, this, &SettingsDialog::_rebuild);
    // A language chosen in the dialog shows in it at once.
    connect(&app.languageService(), &LanguageService::changed, this, &SettingsDialog::retranslate);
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
        auto *dialog = new LocationSettingsDialog(m_app, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &LocationSettingsDialog::message, this, &SettingsDialog::_showMessage);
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
        QPointer<SettingsDialog> self(this);
        QDialog *dialog = m_hooks.makeTaskPreferences(this, [self](const QString &text) {
            if (self)
                self->_showMessage(text);
        });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
}

void SettingsDialog::addTemplateRows(QVBoxLayout *layout)
{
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
    connect(m_toolMessages, &QCheckBox::toggled, this,
        [this](bool on) { m_app.chatService().setShowToolMessages(on); });
}

const AppLocalizations &SettingsDialog::texts() const { return textsOf(m_app); }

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
    _rebuild();
}

void SettingsDialog::fitToScreenWidth(int screenWidth)
{
    const SettingsRules::DialogWidth width = SettingsRules::dialogWidth(screenWidth);
    // The dialogs' one margin between the edges and the title, the sections
    // and the action row. On a narrow screen the scrolling sections reach
    // the edges (their scroll bar at the edge) and keep it inside.
    const QMargins margins = SmallWidgets::dialogMargins();
    const QMargins inside = width.fullWidth ? QMargins(margins.left(), 0, margins.right(), 0) : QMargins();
    if (width.fullWidth) {
        m_outer->setContentsMargins(0, 0, 0, 0);
        resize(screenWidth, height());
    } else {
        m_outer->setContentsMargins(margins);
        resize(width.contentWidth + margins.left() + margins.right(), height());
    }
    m_title->setContentsMargins(inside.left(), width.fullWidth ? margins.top() : 0, inside.right(), 2);
    m_content->layout()->setContentsMargins(inside);
    m_buttonRow->layout()->setContentsMargins(
        inside.left(), 4, inside.right(), width.fullWidth ? margins.bottom() : 0);
    // The sections take the scroll area's width; their rows wrap their
    // second lines to it.
    const int contentWidth = width.contentWidth - inside.left() - inside.right();
    m_body->setMinimumWidth(std::min(contentWidth, 300));

    // Before its first show the dialog has a placeholder height; kept, it
    // squashed the body to a sliver that had to be scrolled section by section.
    // The scroll area's own hint is capped, so the body's is taken instead.
    m_outer->activate();
    const int bodyHeight = m_content->hasHeightForWidth() ? m_content->heightForWidth(contentWidth)
                                                          : m_content->sizeHint().height();
    const int natural = m_outer->sizeHint().height() - m_body->sizeHint().height() + bodyHeight;
    int room = 0;
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr; owner && owner->isVisible())
        room = owner->height();
    else if (const QScreen *shown = screen())
        room = shown->availableGeometry().height();
    resize(QWidget::width(), room > 0 ? std::min(natural, room - 40) : natural);
}

void SettingsDialog::_rebuild()
{
    const auto &position = m_app.locationService().cachedPosition();
    setRow(m_locationRow, texts().myLocation(),
        position ? QStringLiteral("Lat: %1, Lng: %2")
                       .arg(SettingsRules::fixedDecimals(position->latitude, 5),
                           SettingsRules::fixedDecimals(position->longitude, 5))
                 : texts().locationNotAvailable());
    m_locationRow->setProperty("hasPosition", bool(position));
    m_locationRow->setIcon(position
            ? AppIcons::namedIcon(QStringLiteral("filled/location_on"), MaterialColors::green600)
            : AppIcons::namedIcon(QStringLiteral("outlined/location_off"), MaterialColors::grey500));

    LLMService &llm = m_app.llmService();
    const QString modelTitle = texts().llmConfiguration();
    setRow(m_modelRow, modelTitle,
        llm.isConfigured() ? QStringLiteral("Configured: %1 - %2")
                                 .arg(LLMProviders::shownName(llm.currentProvider()), llm.currentModel())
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
    // The screen behind shows it, over this dialog while it is open.
    Q_EMIT message(text);
}

void SettingsDialog::_exportTemplates()
{
    QPointer<SettingsDialog> self(this);
    startTask(
        m_app.promptTemplateService().exportTemplates(&Platform::fileDialogs(), activePluginId(m_app)), this,
        [self](const QString &text) {
            if (self)
                self->_showMessage(text);
        },
        "Exporting the prompt templates");
}

void SettingsDialog::_importTemplates()
{
    QPointer<SettingsDialog> self(this);
    startTask(
        m_app.promptTemplateService().importTemplates(&Platform::fileDialogs()), this,
        [self](const QString &text) {
            if (self)
                self->_showMessage(text);
        },
        "Importing the prompt templates");
}
