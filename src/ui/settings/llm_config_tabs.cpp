#include "ui/settings/llm_config_dialog.h"
#include "core/task_start.h"
#include "core/material_colors.h"
#include "ui/settings/llm_config_look.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "ui/widgets/notice_views.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

using namespace LLMConfigLook;

// LLM 1

// Why the saved keys are missing, on both tabs: without it an empty key
// field reads as a key never given.
void LLMConfigDialog::addKeyStoreNotice(QVBoxLayout *layout)
{
    if (m_model->keyStoreNotice().isEmpty())
        return;
    // The dialog's info box, as the key's information below it has.
    QWidget *box = infoBox(m_model->keyStoreNotice(), {}, QString());
    box->setObjectName(QStringLiteral("keyStoreNotice"));
    layout->addWidget(box);
}

// The account's notice about its provider, and the managed-by banner.
void LLMConfigDialog::addAccountBanners(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    if (!m.accountNotice().isEmpty()) {
        QFrame *n = panel(QStringLiteral("accountNotice"));
        auto *nl = new QVBoxLayout(n);
        nl->addWidget(note(m.accountNotice()));
        layout->addWidget(n);
    }
    if (m.managedByAccount()) {
        QFrame *banner = panel(QStringLiteral("managedBanner"));
        banner->setStyleSheet(
            QStringLiteral("#managedBanner { background: %1; }")
                .arg(MaterialColors::cssRgba(MaterialColors::blue500, QStringLiteral("30"))));
        auto *bl = new QHBoxLayout(banner);
        QLabel *icon
            = AppIcons::iconLabel(QStringLiteral("filled/cloud_sync"), MaterialColors::blue600, 24, this);
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(QStringLiteral("<b>LLM Managed by PalvaneAI</b>")));
        texts->addWidget(note(m.modelLocked()
                ? QStringLiteral("Provider, model and API key are configured by your PalvaneAI account.")
                : QStringLiteral("Provider and API key are configured by your PalvaneAI account. You can "
                                 "choose the model.")));
        bl->addWidget(icon);
        bl->addLayout(texts, 1);
        layout->addWidget(banner);
    }
}

// LLM 1's provider: locked when the account manages it, else the offered list.
void LLMConfigDialog::addLlm1Provider(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    layout->addWidget(new QLabel(localized(&AppLocalizations::llmProvider, QStringLiteral("LLM Provider"))));
    if (m.managedByAccount()) {
        auto *row = new QHBoxLayout;
        auto *shown = new QLineEdit(LLMPriceText::providerLabel(m.llm1().provider, false));
        shown->setReadOnly(true);
        shown->setObjectName(QStringLiteral("llm1Provider"));
        row->addWidget(shown, 1);
        row->addWidget(lockIcon(this));
        layout->addLayout(row);
    } else if (LLMConfigModel::offeredProviders().contains(m.llm1().provider)) {
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("llm1Provider"));
        for (LLMProvider p : LLMConfigModel::offeredProviders())
            combo->addItem(LLMPriceText::providerLabel(p, false), int(p));
        combo->setCurrentIndex(int(LLMConfigModel::offeredProviders().indexOf(m.llm1().provider)));
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            m_errors.clear();
            startTask(
                m_model->changeLlm1Provider(LLMProvider(combo->itemData(index).toInt())), "Change provider");
        });
        layout->addWidget(combo);
    } else {
        // A provider this dialog does not offer (stored earlier): shown, not chosen.
        layout->addWidget(new QLabel(LLMPriceText::providerLabel(m.llm1().provider, false)));
    }
}

QWidget *LLMConfigDialog::buildLlm1Tab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("llm1Tab"));
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 8, 0, 0);
    LLMConfigModel &m = *m_model;

    if (!m.toolsReady()) {
        QFrame *banner = panel(QStringLiteral("toolsBanner"));
        banner->setStyleSheet(
            QStringLiteral("#toolsBanner { background: %1; }")
                .arg(MaterialColors::cssRgba(MaterialColors::amber500, QStringLiteral("40"))));
        auto *bl = new QVBoxLayout(banner);
        bl->addWidget(busy());
        bl->addWidget(new QLabel(QStringLiteral("<b>Initializing AI Tools...</b>")));
        bl->addWidget(note(
            QStringLiteral("Connecting to embedding server for intelligent tool selection. Please wait...")));
        outer->addWidget(banner);
    }

    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    if (!m.toolsReady()) {
        auto *fade = new QGraphicsOpacityEffect(content);
        fade->setOpacity(0.4);
        content->setGraphicsEffect(fade);
        content->setEnabled(false);
    }

    addAccountBanners(layout);
    addKeyStoreNotice(layout);
    addLlm1Provider(layout);
    addModelArea(layout, false);
    if (LLMProviders::info(m.llm1().provider).serverListed) {
        auto *load = new QPushButton(QStringLiteral("Load models from server"));
        AppIcons::setThemedIcon(load, QStringLiteral("filled/refresh"));
        load->setEnabled(!m.llm1().isLoadingModels);
        connect(load, &QPushButton::clicked, this, [this] {
            startTask(
                m_model->reloadModelsFromServer(false), this,
                [this](const LLMConfigNotice &notice) { showNotice(notice); }, "Reload models from server");
        });
        layout->addWidget(load, 0, Qt::AlignLeft);
    }
    addPriceBox(layout, false);
    addKeyUrlFieldsLlm1(layout);
    addFilteringSection(layout);

    auto *advanced
        = new QCheckBox(localized(&AppLocalizations::advancedSettings, QStringLiteral("Advanced Settings")));
    advanced->setObjectName(QStringLiteral("advanced"));
    advanced->setChecked(m.llm1().showAdvanced);
    connect(advanced, &QCheckBox::toggled, this,
        [this](bool on) { m_model->editTab(false, [on](LLMTabValues &v) { v.showAdvanced = on; }); });
    layout->addWidget(advanced);
    layout->addWidget(note(localized(&AppLocalizations::advancedSettingsDescription,
        QStringLiteral("Configure temperature and max tokens"))));

    if (m_narrow) {
        auto *autoReset = new ToggleSwitch(
            localized(&AppLocalizations::autoResetContext, QStringLiteral("Auto Reset Context")));
        autoReset->setObjectName(QStringLiteral("autoResetSwitch"));
        ChatService *chat = m.chat();
        autoReset->setChecked(chat && chat->autoResetAfterPrompt());
        connect(autoReset, &QCheckBox::toggled, this, [chat](bool on) {
            if (chat)
                startTask(chat->setAutoResetAfterPrompt(on), "Set auto reset after prompt");
        });
        layout->addWidget(autoReset);
        layout->addWidget(note(localized(&AppLocalizations::autoResetContextDescription,
            QStringLiteral(
                "Clear conversation context automatically after the final response of each prompt."))));
    }
    if (m.llm1().showAdvanced)
        addAdvanced(layout, false);
    return tab;
}

// ---------------------------------------------------------------------------
// LLM 2

QWidget *LLMConfigDialog::buildLlm2Tab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("llm2Tab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 8, 0, 0);
    LLMConfigModel &m = *m_model;
    addKeyStoreNotice(layout);

    QFrame *info = panel(QStringLiteral("llm2Info"));
    auto *il = new QHBoxLayout(info);
    il->addWidget(AppIcons::iconLabel(
        QStringLiteral("filled/computer"), palette().color(QPalette::Highlight), 22, this));
    const QString description = AppLocalizations::of()
        ? AppLocalizations::of()->llm2Description()
        : QStringLiteral(
            "Optional local/SLM - run simpler prompts privately, without token costs. Falls back to LLM 1 "
            "if not configured.");
    il->addWidget(note(description), 1);
    if (m.llm2Configured()) {
        auto *clear = new QToolButton;
        clear->setObjectName(QStringLiteral("clearLlm2"));
        clear->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/delete"), SmallWidgets::deleteRed()));
        clear->setToolTip(QStringLiteral("Clear LLM 2 configuration"));
        connect(
            clear, &QToolButton::clicked, this, [this] { startTask(m_model->clearLlm2(), "Clear LLM2"); });
        il->addWidget(clear);
    }
    layout->addWidget(info);

    layout->addWidget(new QLabel(QStringLiteral("Provider")));
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("llm2Provider"));
    const QList<LLMProvider> offered = m.llm2Providers();
    for (LLMProvider p : offered)
        combo->addItem(LLMPriceText::providerLabel(p, true), int(p));
    combo->setCurrentIndex(std::max(0, int(offered.indexOf(m.llm2().provider))));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        startTask(
            m_model->changeLlm2Provider(LLMProvider(combo->itemData(index).toInt())), "Change provider");
    });
    layout->addWidget(combo);

    addModelArea(layout, true);
    const bool server = LLMProviders::info(m.llm2().provider).serverListed;
    if (server) {
        auto *load = new QPushButton(QStringLiteral("Load models from server"));
        AppIcons::setThemedIcon(load, QStringLiteral("filled/refresh"));
        load->setEnabled(!m.llm2().isLoadingModels);
        connect(load, &QPushButton::clicked, this, [this] {
            startTask(
                m_model->reloadModelsFromServer(true), this,
                [this](const LLMConfigNotice &notice) { showNotice(notice); }, "Reload models from server");
        });
        layout->addWidget(load, 0, Qt::AlignLeft);
    }
    if (!LLMProviders::info(m.llm2().provider).runsLocally)
        addPriceBox(layout, true);
    addKeyUrlFieldsLlm2(layout);
    addFilteringSection(layout);

    auto *advanced = new QCheckBox(QStringLiteral("Advanced Settings"));
    advanced->setChecked(m.llm2().showAdvanced);
    connect(advanced, &QCheckBox::toggled, this,
        [this](bool on) { m_model->editTab(true, [on](LLMTabValues &v) { v.showAdvanced = on; }); });
    layout->addWidget(advanced);
    layout->addWidget(note(QStringLiteral("Temperature, Max Tokens and fine-tuning parameters")));
    if (m.llm2().showAdvanced)
        addAdvanced(layout, true);
    return tab;
}
