/*
 * Builds the contents of the LLM 1 and LLM 2 tabs from the dialog's shared LLMConfigModel. Each
 * tab method lays out its page from top to bottom and hands the parts that depend on the model to
 * addSection, with flags for what they depend on and a lambda that fills a layout. The add methods
 * read the model when they run and write only into the layout they receive. User input goes the
 * other way: signal handlers call the model, through startTask where the change is a task. Where
 * both tabs share a method, a bool selects the LLM.
 */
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
    // With no notice nothing is added, so the section calling this stays empty.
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
    // The notice and the banner are tested separately, so one, both or neither can appear. An
    // account may send a notice without managing the provider.
    LLMConfigModel &m = *m_model;
    if (!m.accountNotice().isEmpty()) {
        QFrame *n = panel(QStringLiteral("accountNotice"));
        auto *nl = new QVBoxLayout(n);
        nl->addWidget(note(m.accountNotice()));
        layout->addWidget(n);
    }
    if (m.managedByAccount()) {
        QFrame *banner = panel(QStringLiteral("managedBanner"));
        // The selector names the frame itself, so the tint is not inherited as a rule by the
        // labels inside it.
        banner->setStyleSheet(
            QStringLiteral("#managedBanner { background: %1; }")
                .arg(MaterialColors::cssRgba(MaterialColors::blue500, QStringLiteral("30"))));
        auto *bl = new QHBoxLayout(banner);
        QLabel *icon
            = AppIcons::iconLabel(QStringLiteral("filled/cloud_sync"), MaterialColors::blue600, 24, this);
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(QStringLiteral("<b>LLM Managed by PalvaneAI</b>")));
        // The lock on the model changes only the wording here; provider and key are described as
        // configured by the account in both cases.
        texts->addWidget(note(m.modelLocked()
                ? QStringLiteral("Provider, model and API key are configured by your PalvaneAI account.")
                : QStringLiteral("Provider and API key are configured by your PalvaneAI account. You can "
                                 "choose the model.")));
        bl->addWidget(icon);
        // The stretch of 1 gives the spare width to the wrapping text, while the icon keeps its
        // own size.
        bl->addLayout(texts, 1);
        layout->addWidget(banner);
    }
}

// LLM 1's provider: locked when the account manages it, else the offered list.
void LLMConfigDialog::addLlm1Provider(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    layout->addWidget(new QLabel(localized(&AppLocalizations::llmProvider, QStringLiteral("LLM Provider"))));
    // Three exclusive cases follow: a managed provider is a read-only field with a lock, an
    // offered one is a combo box, and one outside the offered list is a plain label. The first two
    // share the object name llm1Provider, which stays unique because a single run creates just one
    // of them.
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
        // The enum value travels as the item's data, so the handler below reads the provider from
        // the item and does not depend on the order of the list.
        for (LLMProvider p : LLMConfigModel::offeredProviders())
            combo->addItem(LLMPriceText::providerLabel(p, false), int(p));
        // The contains() test above guarantees a match, so indexOf cannot give -1 here.
        combo->setCurrentIndex(int(LLMConfigModel::offeredProviders().indexOf(m.llm1().provider)));
        // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so
        // filling the combo starts no provider change. Choosing the entry that is already current
        // does emit it, and so calls the model again.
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

// Returns the tab without a parent, so the caller takes it over. toolsReady() and m_narrow are
// read while the tab is being built, outside the sections; the banner, the dimming and the auto
// reset switch therefore reflect that moment, and nothing in this method updates them afterwards.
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

    // The sections get a container of their own, below the banner, so that it can be dimmed and
    // disabled as a whole while the banner keeps its full contrast.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    if (!m.toolsReady()) {
        auto *fade = new QGraphicsOpacityEffect(content);
        fade->setOpacity(0.4);
        // The widget takes ownership of the effect, so nothing has to delete it here.
        content->setGraphicsEffect(fade);
        // Disabling the container reaches its children too, including widgets that a section adds
        // to it later.
        content->setEnabled(false);
    }

    using M = LLMConfigModel;
    // The order of these calls is the order on screen. The flags should cover what the builder
    // reads from the model: this one reads the account's notice and managed state, hence Account
    // alone. When a builder starts to read something else, extend its flags as well.
    addSection(layout, M::Account, [this](QVBoxLayout *l) { addAccountBanners(l); });
    addSection(layout, M::KeyStore, [this](QVBoxLayout *l) { addKeyStoreNotice(l); });
    addSection(layout, M::Account | M::LLM1Provider, [this](QVBoxLayout *l) { addLlm1Provider(l); });
    // The false passed here and below selects LLM 1 in the methods that serve both tabs.
    addSection(layout, M::Account | M::LLM1Provider | M::LLM1Models,
        [this](QVBoxLayout *l) { addModelArea(l, false); });
    addSection(
        layout, M::LLM1Provider | M::LLM1Models, [this](QVBoxLayout *l) { addLoadModelsButton(l, false); });
    // The price box has more flags than its neighbours, as it is tied to the provider, the model,
    // the keys and the prices themselves.
    addSection(layout, M::LLM1Provider | M::LLM1Model | M::LLM1Keys | M::Prices,
        [this](QVBoxLayout *l) { addPriceBox(l, false); });
    addSection(layout, M::Account | M::LLM1Provider, [this](QVBoxLayout *l) { addKeyUrlFieldsLlm1(l); });
    addSection(layout, M::Filtering | M::LLM2Configured | M::LLM2Model,
        [this](QVBoxLayout *l) { addFilteringSection(l); });
    addSection(layout, M::LLM1Advanced, [this](QVBoxLayout *l) { addAdvancedToggle(l, false); });
    // Fixed text that takes nothing from the model, so it goes straight into the layout instead of
    // a section.
    layout->addWidget(note(localized(&AppLocalizations::advancedSettingsDescription,
        QStringLiteral("Configure temperature and max tokens"))));

    if (m_narrow) {
        auto *autoReset = new ToggleSwitch(
            localized(&AppLocalizations::autoResetContext, QStringLiteral("Auto Reset Context")));
        autoReset->setObjectName(QStringLiteral("autoResetSwitch"));
        ChatService *chat = m.chat();
        // Without a chat service the switch starts off, and the handler below then ignores
        // toggling.
        autoReset->setChecked(chat && chat->autoResetAfterPrompt());
        // Connected after setChecked, which emits toggled when it changes the state; in the other
        // order, opening the tab with the setting on would write it back at once.
        connect(autoReset, &QCheckBox::toggled, this, [chat](bool on) {
            if (chat)
                startTask(chat->setAutoResetAfterPrompt(on), "Set auto reset after prompt");
        });
        layout->addWidget(autoReset);
        layout->addWidget(note(localized(&AppLocalizations::autoResetContextDescription,
            QStringLiteral(
                "Clear conversation context automatically after the final response of each prompt."))));
    }
    addSection(layout, M::LLM1Advanced | M::LLM1Provider | M::LLM1Model | M::LLM1Params,
        [this](QVBoxLayout *l) { addAdvanced(l, false); });
    return tab;
}

// ---------------------------------------------------------------------------
// LLM 2

QWidget *LLMConfigDialog::buildLlm2Tab()
{
    // This page follows the same pattern as LLM 1's, but has no wait for the tools and no auto
    // reset switch, so it is enabled from the start.
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("llm2Tab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 8, 0, 0);
    using M = LLMConfigModel;
    addSection(layout, M::KeyStore, [this](QVBoxLayout *l) { addKeyStoreNotice(l); });
    addSection(layout, M::LLM2Configured, [this](QVBoxLayout *l) { addLlm2Info(l); });
    layout->addWidget(new QLabel(QStringLiteral("Provider")));
    // LLM 1's provider and the account are among the flags as well, so this choice is not tied to
    // LLM 2's values alone.
    addSection(layout, M::Account | M::LLM1Provider | M::LLM2Provider,
        [this](QVBoxLayout *l) { addLlm2Provider(l); });
    addSection(layout, M::LLM2Provider | M::LLM2Models, [this](QVBoxLayout *l) { addModelArea(l, true); });
    addSection(
        layout, M::LLM2Provider | M::LLM2Models, [this](QVBoxLayout *l) { addLoadModelsButton(l, true); });
    addSection(layout, M::LLM2Provider | M::LLM2Model | M::LLM2Keys | M::Prices, [this](QVBoxLayout *l) {
        // Tested inside the builder, so the answer follows the provider set when the builder runs.
        // For a provider that runs locally the section stays in its place but is empty.
        if (!LLMProviders::info(m_model->llm2().provider).runsLocally)
            addPriceBox(l, true);
    });
    addSection(layout, M::LLM2Provider, [this](QVBoxLayout *l) { addKeyUrlFieldsLlm2(l); });
    // The same filtering section, with the same flags, as on the LLM 1 tab; both copies work on
    // the one model.
    addSection(layout, M::Filtering | M::LLM2Configured | M::LLM2Model,
        [this](QVBoxLayout *l) { addFilteringSection(l); });
    addSection(layout, M::LLM2Advanced, [this](QVBoxLayout *l) { addAdvancedToggle(l, true); });
    layout->addWidget(note(QStringLiteral("Temperature, Max Tokens and fine-tuning parameters")));
    addSection(layout, M::LLM2Advanced | M::LLM2Provider | M::LLM2Model | M::LLM2Params,
        [this](QVBoxLayout *l) { addAdvanced(l, true); });
    return tab;
}

// The description of LLM 2, with its clear button once it is set up.
void LLMConfigDialog::addLlm2Info(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    QFrame *info = panel(QStringLiteral("llm2Info"));
    auto *il = new QHBoxLayout(info);
    il->addWidget(AppIcons::iconLabel(
        QStringLiteral("filled/computer"), palette().color(QPalette::Highlight), 22, this));
    // of() can be null, in which case the English text is used.
    const QString description = AppLocalizations::of()
        ? AppLocalizations::of()->llm2Description()
        : QStringLiteral(
            "Optional local/SLM - run simpler prompts privately, without token costs. Falls back to LLM 1 "
            "if not configured.");
    il->addWidget(note(description), 1);
    // The button is decided when this builder runs, which is why its section carries the
    // LLM2Configured flag.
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
}

// The choices come from the model instance, whereas LLM 1 uses the static offeredProviders().
// There is no read-only form here: the combo is built even when the account manages LLM 1.
void LLMConfigDialog::addLlm2Provider(QVBoxLayout *layout)
{
    const LLMConfigModel &m = *m_model;
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("llm2Provider"));
    const QList<LLMProvider> offered = m.llm2Providers();
    for (LLMProvider p : offered)
        combo->addItem(LLMPriceText::providerLabel(p, true), int(p));
    // indexOf gives -1 for a provider that is not in the list, and max turns that into 0, so the
    // first entry is shown. This changes the display only: the model keeps its value until the
    // user picks an entry.
    combo->setCurrentIndex(std::max(0, int(offered.indexOf(m.llm2().provider))));
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        startTask(
            m_model->changeLlm2Provider(LLMProvider(combo->itemData(index).toInt())), "Change provider");
    });
    layout->addWidget(combo);
}

// Serves both tabs; isLlm2 selects the values read here and is captured by value for the click,
// which comes long after this method has returned.
void LLMConfigDialog::addLoadModelsButton(QVBoxLayout *layout, bool isLlm2)
{
    const LLMTabValues &v = m_model->tab(isLlm2);
    // A provider whose list does not come from a server gets no button at all, rather than a
    // disabled one.
    if (!LLMProviders::info(v.provider).serverListed)
        return;
    auto *load = new QPushButton(QStringLiteral("Load models from server"));
    AppIcons::setThemedIcon(load, QStringLiteral("filled/refresh"));
    // Keeps a second load from being started by the button while one is running. The state is read
    // once, so the section needs the models flag among its own.
    load->setEnabled(!v.isLoadingModels);
    connect(load, &QPushButton::clicked, this, [this, isLlm2] {
        // This form of startTask also takes a receiver and a callback; the notice that the reload
        // yields is passed to showNotice.
        startTask(
            m_model->reloadModelsFromServer(isLlm2), this,
            [this](const LLMConfigNotice &notice) { showNotice(notice); }, "Reload models from server");
    });
    layout->addWidget(load, 0, Qt::AlignLeft);
}

void LLMConfigDialog::addAdvancedToggle(QVBoxLayout *layout, bool isLlm2)
{
    auto *advanced = new QCheckBox(isLlm2
            ? QStringLiteral("Advanced Settings")
            : localized(&AppLocalizations::advancedSettings, QStringLiteral("Advanced Settings")));
    advanced->setObjectName(QStringLiteral("advanced"));
    // Set before the connection below, so showing the stored state does not count as an edit.
    advanced->setChecked(m_model->tab(isLlm2).showAdvanced);
    connect(advanced, &QCheckBox::toggled, this, [this, isLlm2](bool on) {
        // The change goes through editTab as a function on the tab's values, not by writing to
        // them directly. The section built by addAdvanced lists the same Advanced flag as this
        // toggle.
        m_model->editTab(isLlm2, [on](LLMTabValues &v) { v.showAdvanced = on; });
    });
    layout->addWidget(advanced);
}
