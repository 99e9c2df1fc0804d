#include "ui/settings/llm_config_dialog.h"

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

namespace {

bool german() { return AppLocalizations::currentLocale().language() == QLocale::German; }
QString de(const QString &en, const QString &deText) { return german() ? deText : en; }

const QString kManaged = QStringLiteral("Managed by PalvaneAI");

QLabel *note(const QString &textValue, const char *objectName = "note")
{
    auto *l = new QLabel(textValue);
    l->setObjectName(QLatin1String(objectName));
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    return l;
}

QLabel *lockIcon(QWidget *owner)
{
    QLabel *l = AppIcons::iconLabel(QStringLiteral("filled/lock"), QColor(0x9E9E9E), 18, owner);
    l->setToolTip(kManaged);
    return l;
}

QFrame *panel(const QString &objectName)
{
    auto *f = new QFrame;
    f->setObjectName(objectName);
    f->setFrameShape(QFrame::StyledPanel);
    return f;
}

QProgressBar *busy(int height = 6)
{
    auto *p = new QProgressBar;
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setMaximumHeight(height);
    return p;
}

const QList<LLMProvider> kLlm1Providers { LLMProvider::gemini, LLMProvider::openai, LLMProvider::ollama,
    LLMProvider::openaiCompatible, LLMProvider::mistral };

} // namespace

std::optional<Json> LLMConfigDialog::accountRecord(DovrelAIApp &app)
{
    PluginManager &plugins = app.pluginManager();
    ProjectPlugin *plugin = plugins.activePlugin();
    if (!plugin || plugin->id() != QLatin1String(LlmConfigModel::PalvanePluginId))
        return std::nullopt;
    const auto *auth = qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider());
    return auth ? auth->customer() : std::nullopt;
}

LLMConfigDialog::LLMConfigDialog(DovrelAIApp &app, bool isPostLoginSetup, QWidget *parent)
    : LLMConfigDialog(app, isPostLoginSetup, [&app] { return accountRecord(app); }, parent)
{
}

LLMConfigDialog::LLMConfigDialog(DovrelAIApp &app, bool isPostLoginSetup,
    std::function<std::optional<Json>()> accountRecord, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
    , m_isPostLoginSetup(isPostLoginSetup)
    , m_model(new LlmConfigModel(app.llmService(), &app.chatService(), std::move(accountRecord), this))
{
    setObjectName(QStringLiteral("LLMConfigDialog"));
    setWindowTitle(localized(&AppLocalizations::llmConfiguration, QStringLiteral("LLM Configuration")));
    setModal(true);
    if (parentWidget())
        parentWidget()->window()->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle());
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setBold(true);
    title->setFont(tf);
    outer->addWidget(title);

    m_tabHeader = panel(QStringLiteral("tabHeader"));
    auto *tabs = new QHBoxLayout(m_tabHeader);
    tabs->setContentsMargins(2, 2, 2, 2);
    m_tab1 = new QPushButton(QStringLiteral("LLM 1 (Primary)"));
    m_tab2 = new QPushButton(de(QStringLiteral("LLM 2 (SLM/Local)"), QStringLiteral("LLM 2 (SLM/Lokal)")));
    for (QPushButton *b : {m_tab1, m_tab2}) {
        b->setCheckable(true);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        // The chosen segment in the primary colour, the other transparent.
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 6px 10px; "
                                        "background: transparent; color: palette(window-text); }"
                                        "QPushButton:checked { background: palette(highlight); "
                                        "color: palette(highlighted-text); }"));
        tabs->addWidget(b, 1);
    }
    connect(m_tab1, &QPushButton::clicked, this, [this] { selectTab(0); });
    connect(m_tab2, &QPushButton::clicked, this, [this] { selectTab(1); });
    outer->addWidget(m_tabHeader);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget;
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_body);
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_testButton = new QPushButton(QStringLiteral("Test Connection"));
    AppIcons::setThemedIcon(m_testButton, QStringLiteral("filled/network_check"));
    m_testButton->setObjectName(QStringLiteral("testConnection"));
    m_closeButton = new QPushButton(de(QStringLiteral("Close"), QStringLiteral("Schließen")));
    m_closeButton->setObjectName(QStringLiteral("close"));
    m_saveButton = new QPushButton(localized(&AppLocalizations::save, QStringLiteral("Save")));
    m_saveButton->setObjectName(QStringLiteral("save"));
    m_saveButton->setDefault(true);
    buttons->addWidget(m_testButton);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_saveButton);
    outer->addLayout(buttons);
    connect(m_testButton, &QPushButton::clicked, this, &LLMConfigDialog::onTestConnection);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &LLMConfigDialog::onSave);

    connect(m_model, &LlmConfigModel::changed, this, &LLMConfigDialog::refresh);
    if (ChatService *chat = m_model->chat())
        connect(chat, &ChatService::changed, this, &LLMConfigDialog::refresh);

    const int windowWidth = parentWidget() ? parentWidget()->window()->width() : 900;
    m_narrow = windowWidth < NarrowWidth;
    resize(m_narrow ? windowWidth : std::max(480, windowWidth * 7 / 10), 640);
    rebuild();
    m_model->loadSavedSettings();
}

LLMConfigDialog::~LLMConfigDialog() = default;

bool LLMConfigDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window()) {
        const bool narrow = parentWidget()->window()->width() < NarrowWidth;
        if (narrow != m_narrow) {
            m_narrow = narrow;
            rebuild();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LLMConfigDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (!parentWidget()) {
        const bool narrow = event->size().width() < NarrowWidth;
        if (narrow != m_narrow) {
            m_narrow = narrow;
            rebuild();
        }
    }
}

void LLMConfigDialog::selectTab(int index)
{
    if (m_model->selectedTab == index)
        return;
    m_model->selectedTab = index;
    m_errors.clear();
    m_model->notify();
}

QString LLMConfigDialog::structureKey() const
{
    const LlmConfigModel &m = *m_model;
    const auto tabKey = [](const LlmTabValues &t) {
        return QStringLiteral("%1/%2/%3/%4/%5/%6")
            .arg(int(t.provider))
            .arg(t.providerEpoch)
            .arg(t.isLoadingModels)
            .arg(t.showAdvanced)
            .arg(t.availableModels.join(QLatin1Char(',')))
            .arg(t.model);
    };
    return QStringList { QString::number(m.selectedTab), QString::number(m_narrow), QString::number(m.toolsReady),
        QString::number(m.managedByAccount), QString::number(m.modelLocked), QString::number(m.llm2Configured),
        QString::number(m.obscureKeys), QString::number(m.isRefreshingPrices), QString::number(m.enable2ndStageFiltering),
        m.toolFilterSource, m.accountNotice, m.selectedTab == 0 ? tabKey(m.llm1) : tabKey(m.llm2),
        QString::number(m.loaded) }
        .join(QLatin1Char('|'));
}

void LLMConfigDialog::refresh()
{
    const bool ready = m_model->toolsReady;
    m_testButton->setEnabled(ready && !m_model->isTesting);
    m_testButton->setText(m_model->isTesting ? QStringLiteral("Testing…") : QStringLiteral("Test Connection"));
    m_closeButton->setEnabled(ready);
    m_saveButton->setEnabled(ready && !m_model->isSaving);
    m_saveButton->setToolTip(ready ? QString() : QStringLiteral("Please wait for semantic filtering to complete"));
    m_tab1->setChecked(m_model->selectedTab == 0);
    m_tab2->setChecked(m_model->selectedTab == 1);
    for (QPushButton *b : {m_tab1, m_tab2}) {
        QFont f = b->font();
        f.setBold(b->isChecked());
        b->setFont(f);
    }
    if (structureKey() != m_builtKey) {
        rebuild();
        return;
    }
    for (const auto &[edit, value] : std::as_const(m_bound)) {
        if (edit && !edit->hasFocus() && edit->text() != *value)
            edit->setText(*value);
    }
}

void LLMConfigDialog::rebuild()
{
    m_builtKey = structureKey();
    m_bound.clear();
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once, deleted later: the rebuild may run
            // inside a signal of one of these widgets.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    m_bodyLayout->addWidget(m_model->selectedTab == 0 ? buildLlm1Tab() : buildLlm2Tab());
    m_bodyLayout->addStretch();
    refresh();
}

// ---------------------------------------------------------------------------
// Fields

QLineEdit *LLMConfigDialog::addTextField(QVBoxLayout *layout, const QString &label, QString &value, bool secret,
    const QString &placeholder, const QString &noteText, std::optional<LlmField> field)
{
    layout->addWidget(new QLabel(label));
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(value);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(label);
    if (secret) {
        edit->setEchoMode(m_model->obscureKeys ? QLineEdit::Password : QLineEdit::Normal);
        auto *eye = new QToolButton;
        AppIcons::setThemedIcon(eye,
            m_model->obscureKeys ? QStringLiteral("filled/visibility")
                                 : QStringLiteral("filled/visibility_off"));
        eye->setAutoRaise(true);
        eye->setToolTip(m_model->obscureKeys ? QStringLiteral("Show") : QStringLiteral("Hide"));
        connect(eye, &QToolButton::clicked, this, [this] {
            m_model->obscureKeys = !m_model->obscureKeys;
            m_model->notify();
        });
        row->addWidget(edit, 1);
        row->addWidget(eye);
    } else {
        row->addWidget(edit, 1);
    }
    QString *target = &value;
    connect(edit, &QLineEdit::textEdited, this, [target](const QString &t) { *target = t; });
    m_bound.append({edit, target});
    layout->addLayout(row);
    if (!noteText.isEmpty())
        layout->addWidget(note(noteText));
    if (field) {
        for (const LlmFieldError &e : std::as_const(m_errors)) {
            if (e.field == *field) {
                QLabel *error = note(e.message, "fieldError");
                error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
                layout->addWidget(error);
            }
        }
    }
    return edit;
}

QWidget *LLMConfigDialog::infoBox(const QString &title, const QStringList &lines, const QString &pageUrl)
{
    QFrame *box = panel(QStringLiteral("infoBox"));
    auto *l = new QVBoxLayout(box);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(AppIcons::named(
        QStringLiteral("outlined/info"), palette().color(QPalette::Highlight), 18, devicePixelRatioF()));
    auto *t = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    head->addWidget(icon);
    head->addWidget(t, 1);
    l->addLayout(head);
    for (const QString &line : lines)
        l->addWidget(note(line));
    if (!pageUrl.isEmpty()) {
        auto *get = new QPushButton(localized(&AppLocalizations::getApiKey, QStringLiteral("Get API Key")));
        connect(get, &QPushButton::clicked, this, [pageUrl] { Platform::urlOpener().openUrl(QUrl(pageUrl)); });
        l->addWidget(get, 0, Qt::AlignLeft);
    }
    return box;
}

// ---------------------------------------------------------------------------
// LLM 1

QWidget *LLMConfigDialog::buildLlm1Tab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("llm1Tab"));
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 8, 0, 0);
    LlmConfigModel &m = *m_model;

    if (!m.toolsReady) {
        QFrame *banner = panel(QStringLiteral("toolsBanner"));
        banner->setStyleSheet(QStringLiteral("#toolsBanner { background: rgba(255, 193, 7, 40); }"));
        auto *bl = new QVBoxLayout(banner);
        bl->addWidget(busy());
        bl->addWidget(new QLabel(QStringLiteral("<b>Initializing AI Tools...</b>")));
        bl->addWidget(note(QStringLiteral(
            "Connecting to embedding server for intelligent tool selection. Please wait...")));
        outer->addWidget(banner);
    }

    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    if (!m.toolsReady) {
        auto *fade = new QGraphicsOpacityEffect(content);
        fade->setOpacity(0.4);
        content->setGraphicsEffect(fade);
        content->setEnabled(false);
    }

    if (!m.accountNotice.isEmpty()) {
        QFrame *n = panel(QStringLiteral("accountNotice"));
        auto *nl = new QVBoxLayout(n);
        nl->addWidget(note(m.accountNotice));
        layout->addWidget(n);
    }
    if (m.managedByAccount) {
        QFrame *banner = panel(QStringLiteral("managedBanner"));
        banner->setStyleSheet(QStringLiteral("#managedBanner { background: rgba(33, 150, 243, 30); }"));
        auto *bl = new QHBoxLayout(banner);
        QLabel *icon = AppIcons::iconLabel(QStringLiteral("filled/cloud_sync"), QColor(0x1E88E5), 24, this);
        auto *texts = new QVBoxLayout;
        texts->addWidget(new QLabel(QStringLiteral("<b>LLM Managed by PalvaneAI</b>")));
        texts->addWidget(note(m.modelLocked
                ? QStringLiteral("Provider, model and API key are configured by your PalvaneAI account.")
                : QStringLiteral("Provider and API key are configured by your PalvaneAI account. You can "
                                 "choose the model.")));
        bl->addWidget(icon);
        bl->addLayout(texts, 1);
        layout->addWidget(banner);
    }

    // Provider.
    layout->addWidget(new QLabel(localized(&AppLocalizations::llmProvider, QStringLiteral("LLM Provider"))));
    if (m.managedByAccount) {
        auto *row = new QHBoxLayout;
        auto *shown = new QLineEdit(LlmPriceText::providerLabel(m.llm1.provider, false));
        shown->setReadOnly(true);
        shown->setObjectName(QStringLiteral("llm1Provider"));
        row->addWidget(shown, 1);
        row->addWidget(lockIcon(this));
        layout->addLayout(row);
    } else if (kLlm1Providers.contains(m.llm1.provider)) {
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("llm1Provider"));
        for (LLMProvider p : kLlm1Providers)
            combo->addItem(LlmPriceText::providerLabel(p, false), int(p));
        combo->setCurrentIndex(int(kLlm1Providers.indexOf(m.llm1.provider)));
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            m_errors.clear();
            m_model->changeLlm1Provider(LLMProvider(combo->itemData(index).toInt()));
        });
        layout->addWidget(combo);
    } else {
        // A provider this dialog does not offer (stored earlier): shown, not chosen.
        layout->addWidget(new QLabel(LlmPriceText::providerLabel(m.llm1.provider, false)));
    }

    addModelArea(layout, false);
    if (m.llm1.provider == LLMProvider::ollama || m.llm1.provider == LLMProvider::openaiCompatible) {
        auto *load = new QPushButton(QStringLiteral("Load models from server"));
        AppIcons::setThemedIcon(load, QStringLiteral("filled/refresh"));
        load->setEnabled(!m.llm1.isLoadingModels);
        connect(load, &QPushButton::clicked, this, [this] {
            QPointer<LLMConfigDialog> self(this);
            m_model->reloadModelsFromServer(false).then([self](LlmConfigNotice notice) {
                if (self)
                    self->showNotice(notice);
            });
        });
        layout->addWidget(load, 0, Qt::AlignLeft);
    }
    addPriceBox(layout, false);
    addKeyUrlFieldsLlm1(layout);
    addFilteringSection(layout);

    auto *advanced
        = new QCheckBox(localized(&AppLocalizations::advancedSettings, QStringLiteral("Advanced Settings")));
    advanced->setObjectName(QStringLiteral("advanced"));
    advanced->setChecked(m.llm1.showAdvanced);
    connect(advanced, &QCheckBox::toggled, this, [this](bool on) {
        m_model->llm1.showAdvanced = on;
        m_model->notify();
    });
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
                chat->setAutoResetAfterPrompt(on);
        });
        layout->addWidget(autoReset);
        layout->addWidget(note(localized(&AppLocalizations::autoResetContextDescription,
            QStringLiteral(
                "Clear conversation context automatically after the final response of each prompt."))));
    }
    if (m.llm1.showAdvanced)
        addAdvanced(layout, false);
    return tab;
}

void LLMConfigDialog::addModelArea(QVBoxLayout *layout, bool isLlm2)
{
    LlmConfigModel &m = *m_model;
    LlmTabValues &v = m.tab(isLlm2);
    const QString label = isLlm2 ? QStringLiteral("Model (type or select)")
                                 : localized(&AppLocalizations::modelSelectionHint,
                                     QStringLiteral("Model (type custom name or select from list)"));
    if (!isLlm2 && m.managedByAccount && m.modelLocked) {
        layout->addWidget(new QLabel(label));
        auto *row = new QHBoxLayout;
        auto *shown = new QLineEdit(v.model);
        shown->setReadOnly(true);
        shown->setObjectName(QStringLiteral("llm1Model"));
        row->addWidget(shown, 1);
        row->addWidget(lockIcon(this));
        layout->addLayout(row);
        return;
    }
    if (v.isLoadingModels) {
        layout->addWidget(busy());
        return;
    }
    layout->addWidget(new QLabel(label));
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(v.model);
    edit->setObjectName(isLlm2 ? QStringLiteral("llm2Model") : QStringLiteral("llm1Model"));
    edit->setAccessibleName(label);
    auto *completer = new QCompleter(v.availableModels, edit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(completer);
    QString *target = &v.model;
    connect(edit, &QLineEdit::textEdited, this, [target](const QString &t) { *target = t.trimmed(); });
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this,
        [target](const QString &t) { *target = t; });
    m_bound.append({edit, target});
    row->addWidget(edit, 1);
    auto *save = new QToolButton;
    AppIcons::setThemedIcon(save, QStringLiteral("outlined/save"));
    save->setToolTip(QStringLiteral("Save custom model"));
    connect(save, &QToolButton::clicked, this, [this, edit, isLlm2] {
        const QString name = edit->text().trimmed();
        if (m_model->saveCustomModel(isLlm2, name))
            showNotice({LlmConfigNotice::snack, {}, QStringLiteral("Saved custom model: ") + name});
    });
    row->addWidget(save);
    if (!v.availableModels.isEmpty()) {
        auto *menu = new QToolButton;
        menu->setObjectName(isLlm2 ? QStringLiteral("llm2ModelMenu") : QStringLiteral("llm1ModelMenu"));
        AppIcons::setThemedIcon(menu, QStringLiteral("filled/keyboard_arrow_down"));
        connect(menu, &QToolButton::clicked, this, [this, menu, isLlm2] { showModelMenu(isLlm2, menu); });
        row->addWidget(menu);
    }
    layout->addLayout(row);
    if (!isLlm2) {
        for (const LlmFieldError &e : std::as_const(m_errors)) {
            if (e.field == LlmField::model) {
                QLabel *error = note(e.message, "fieldError");
                error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
                layout->addWidget(error);
            }
        }
    }
}

void LLMConfigDialog::showModelMenu(bool isLlm2, QWidget *anchor)
{
    LlmTabValues &v = m_model->tab(isLlm2);
    QStringList names = v.availableModels;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    const QString baseUrl = isLlm2 ? m_model->llm2UrlText() : v.compatUrl;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMaximumSize(550, 400);
    for (const QString &name : names) {
        QString entry = name;
        const QString price = LlmPriceText::menuPrice(v.provider, name, baseUrl, isLlm2);
        if (!price.isEmpty())
            entry += QStringLiteral("    ") + price;
        QAction *a = menu->addAction(entry);
        if (LlmPriceText::isVisionModel(name))
            a->setIcon(AppIcons::namedIcon(QStringLiteral("filled/visibility"), QColor(0x1E88E5)));
        connect(a, &QAction::triggered, this, [this, isLlm2, name] {
            m_model->tab(isLlm2).model = name;
            ++m_model->tab(isLlm2).providerEpoch;
            m_model->notify();
        });
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void LLMConfigDialog::addPriceBox(QVBoxLayout *layout, bool isLlm2)
{
    LlmConfigModel &m = *m_model;
    const LlmTabValues &v = m.tab(isLlm2);
    const QString baseUrl = isLlm2 ? m.llm2UrlText() : v.compatUrl;
    const auto lines = LlmPriceText::box(v.provider, v.model, baseUrl, isLlm2, m.clock());
    if (!lines)
        return;
    QFrame *box = panel(QStringLiteral("priceBox"));
    auto *row = new QHBoxLayout(box);
    row->addWidget(new QLabel(QStringLiteral("$")));
    auto *texts = new QLabel(lines->join(QLatin1Char('\n')));
    texts->setObjectName(QStringLiteral("priceText"));
    row->addWidget(texts, 1);
    if (m.isRefreshingPrices) {
        row->addWidget(busy(4));
    } else {
        auto *refresh = new QToolButton;
        AppIcons::setThemedIcon(refresh, QStringLiteral("filled/refresh"));
        refresh->setToolTip(QStringLiteral("Refresh live prices"));
        refresh->setFixedSize(28, 28);
        connect(refresh, &QToolButton::clicked, this, [this] { m_model->refreshPrices(); });
        row->addWidget(refresh);
    }
    layout->addWidget(box);
}

void LLMConfigDialog::addKeyUrlFieldsLlm1(QVBoxLayout *layout)
{
    LlmConfigModel &m = *m_model;
    LlmTabValues &v = m.llm1;
    if (m.managedByAccount) {
        if (m.accountApiKey) {
            layout->addWidget(new QLabel(QStringLiteral("API Key (managed)")));
            auto *row = new QHBoxLayout;
            auto *shown = new QLineEdit(QStringLiteral("••••••••••••"));
            shown->setReadOnly(true);
            shown->setEchoMode(QLineEdit::Password);
            row->addWidget(shown, 1);
            row->addWidget(lockIcon(this));
            layout->addLayout(row);
            layout->addWidget(note(QStringLiteral("API key is configured by your PalvaneAI account")));
        }
        return;
    }
    const QString infoTitle
        = localized(&AppLocalizations::apiKeyInformation, QStringLiteral("API Key Information"));
    switch (v.provider) {
    case LLMProvider::gemini:
        addTextField(layout, QStringLiteral("Gemini API Key"), v.geminiKey, true, {}, {}, LlmField::apiKey);
        layout->addWidget(infoBox(QStringLiteral("API Key Information"),
            { QStringLiteral("• Get a free-tier key at Google AI Studio (aistudio.google.com)"),
                QStringLiteral("• Google One AI Premium: Use your premium API key for higher limits"),
                QStringLiteral("• Rate limits: Free tier has 250 requests/minute") },
            QStringLiteral("https://aistudio.google.com/app/apikey")));
        break;
    case LLMProvider::openai:
        addTextField(layout, QStringLiteral("OpenAI API Key"), v.openAIKey, true, {}, {}, LlmField::apiKey);
        layout->addWidget(infoBox(infoTitle,
            { QStringLiteral("• Get your key on the OpenAI platform (platform.openai.com)"),
                QStringLiteral("• Pay-as-you-go pricing based on usage"),
                QStringLiteral("• GPT-4 models recommended for best results") },
            QStringLiteral("https://platform.openai.com/api-keys")));
        break;
    case LLMProvider::openaiCompatible:
        addTextField(layout, QStringLiteral("API Base URL"), v.compatUrl, false, QStringLiteral("http://localhost:1234/v1"),
            QStringLiteral("Base URL for your OpenAI-compatible API server"), LlmField::compatUrl);
        addTextField(layout, QStringLiteral("API Key (optional)"), v.compatKey, true,
            QStringLiteral("Leave empty if not required"),
            QStringLiteral("Some hosted inference services require an API key"));
        break;
    case LLMProvider::ollama:
        addTextField(layout, QStringLiteral("Ollama URL"), v.ollamaUrl, false, QStringLiteral("http://localhost:11434/api"),
            {}, LlmField::ollamaUrl);
        addTextField(layout, QStringLiteral("API Key (optional)"), v.ollamaKey, true,
            QStringLiteral("Leave empty for local instances"), QStringLiteral("For cloud/authenticated endpoints only"));
        layout->addWidget(infoBox(QStringLiteral("Ollama Information"),
            { QStringLiteral("• Make sure Ollama is running locally"),
                QStringLiteral("• Default URL: http://localhost:11434/api") },
            {}));
        break;
    case LLMProvider::mistral:
        addTextField(layout, QStringLiteral("Mistral API Key"), v.mistralKey, true, {}, {}, LlmField::apiKey);
        layout->addWidget(infoBox(QStringLiteral("Mistral AI Information"),
            { QStringLiteral("• Get your key in the Mistral console (console.mistral.ai)"),
                QStringLiteral("• API endpoint: https://api.mistral.ai/v1"),
                QStringLiteral("• mistral-large-latest: $2.00 / $6.00 per 1M tokens"),
                QStringLiteral("• mistral-medium-latest: $0.40 / $2.00 per 1M tokens"),
                QStringLiteral("• mistral-small-latest: $0.10 / $0.30 per 1M tokens") },
            QStringLiteral("https://console.mistral.ai/api-keys")));
        break;
    default:
        break;
    }
}

void LLMConfigDialog::addFilteringSection(QVBoxLayout *layout)
{
    LlmConfigModel &m = *m_model;
    const QString title = QStringLiteral("2nd Stage LLM Tool Filtering");
    const QString subtitle = QStringLiteral("Filter 10–12 candidate tools down to 1–4 exact tools using LLM");
    QFrame *section = panel(QStringLiteral("filteringSection"));
    auto *sl = new QVBoxLayout(section);
    QCheckBox *check = m_narrow ? new ToggleSwitch(title) : new QCheckBox(title);
    check->setObjectName(m_narrow ? QStringLiteral("filteringSwitch") : QStringLiteral("filteringCheckbox"));
    check->setChecked(m.enable2ndStageFiltering);
    connect(check, &QCheckBox::toggled, this, [this](bool on) {
        m_model->enable2ndStageFiltering = on;
        m_model->notify();
    });
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("toolFilterSource"));
    const bool llm2Ok = m.llm2Selectable();
    combo->addItem(m_narrow ? QStringLiteral("LLM 1 (Primary Model)") : QStringLiteral("LLM 1 (Primary)"),
        QStringLiteral("llm1"));
    combo->addItem(llm2Ok ? (m_narrow ? QStringLiteral("LLM 2 (Secondary Model)") : QStringLiteral("LLM 2 (Secondary)"))
                          : QStringLiteral("LLM 2 (Not configured)"),
        QStringLiteral("llm2"));
    if (!llm2Ok) {
        if (auto *items = qobject_cast<QStandardItemModel *>(combo->model()))
            items->item(1)->setEnabled(false);
    }
    combo->setCurrentIndex(m.toolFilterSource == QLatin1String("llm2") ? 1 : 0);
    connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        m_model->toolFilterSource = combo->itemData(index).toString();
        m_model->notify();
    });
    if (m_narrow) {
        sl->addWidget(check);
        sl->addWidget(note(subtitle));
        if (m.enable2ndStageFiltering) {
            sl->addWidget(new QLabel(QStringLiteral("Tool Filter Model")));
            sl->addWidget(combo);
        } else {
            combo->deleteLater();
        }
    } else {
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->addWidget(check);
        texts->addWidget(note(subtitle));
        row->addLayout(texts, 3);
        if (m.enable2ndStageFiltering)
            row->addWidget(combo, 2);
        else
            combo->deleteLater();
        sl->addLayout(row);
    }
    if (m.enable2ndStageFiltering && m.toolFilterSource == QLatin1String("llm2")) {
        QLabel *warn = note(QStringLiteral(
            "⚠️ Note: If LLM 2 is a small local model, tool selection may be less accurate (use at your own risk)."));
        warn->setStyleSheet(QStringLiteral("color: #d32f2f;"));
        sl->addWidget(warn);
    }
    layout->addWidget(section);
}

void LLMConfigDialog::showParamInfo(const QString &title, const QString &body)
{
    auto *box = new QDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    auto *l = new QVBoxLayout(box);
    l->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped())));
    QLabel *t = note(body);
    l->addWidget(t);
    auto *ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(ok, &QDialogButtonBox::accepted, box, &QDialog::accept);
    l->addWidget(ok);
    box->open();
}

void LLMConfigDialog::addAdvanced(QVBoxLayout *layout, bool isLlm2)
{
    LlmTabValues &v = m_model->tab(isLlm2);
    struct NumberField {
        QString label;
        QString noteText;
        QString placeholder;
        QString tooltip;
        QString value;
        std::function<bool(const QString &)> accept;
    };
    LlmTabValues *values = &v;
    const QList<NumberField> fields {
        { QStringLiteral("Temperature"), isLlm2 ? QString() : LlmConfigModel::temperatureNote(v.provider, v.model),
            QStringLiteral("0.0 - 2.0"),
            isLlm2 ? QStringLiteral("Controls response randomness. 0=deterministic, 2=creative.")
                   : QStringLiteral("Controls response randomness and creativity. Lower values (0-0.5) make output "
                                    "more focused and deterministic, higher values (1-2) make it more creative and "
                                    "varied."),
            QString::number(v.temperature),
            [values, isLlm2](const QString &t) {
                const auto a = LlmConfigModel::acceptTemperature(t, isLlm2);
                if (a)
                    values->temperature = *a;
                return bool(a);
            } },
        { QStringLiteral("Max Tokens"), isLlm2 ? QString() : QStringLiteral("Maximum response length (0 = default/max)"),
            QStringLiteral("0 or 100 - 100000"),
            isLlm2 ? QStringLiteral("Maximum tokens the model may generate (0 = default/max).")
                   : QStringLiteral("Maximum number of tokens (words/pieces) the AI can generate in its response. "
                                    "Higher values allow longer responses but may increase cost and latency. (0 = "
                                    "default/max)"),
            QString::number(v.maxTokens),
            [values](const QString &t) {
                const auto a = LlmConfigModel::acceptNonNegative(t);
                if (a)
                    values->maxTokens = *a;
                return bool(a);
            } },
        { QStringLiteral("Max Tool Output Size (chars)"), QStringLiteral("Limit tool output size (0 = unlimited)"),
            QStringLiteral("10000 - 10000000"),
            isLlm2 ? QStringLiteral("Maximum characters allowed in tool output before sending to LLM. Set to 0 for "
                                    "unlimited.")
                   : QStringLiteral("Maximum characters allowed in tool output before sending to LLM. Prevents large "
                                    "tool results (like massive data lists) from consuming tokens and slowing down "
                                    "processing. Set to 0 for unlimited."),
            QString::number(v.maxToolOutputChars),
            [values](const QString &t) {
                const auto a = LlmConfigModel::acceptNonNegative(t);
                if (a)
                    values->maxToolOutputChars = *a;
                return bool(a);
            } },
        { QStringLiteral("Token Warning Threshold"), QStringLiteral("Cleanup suggestion after this many tokens"),
            QStringLiteral("10000 - 5000000"),
            isLlm2 ? QStringLiteral("Number of tokens to use before showing cleanup suggestion.")
                   : QStringLiteral("Number of tokens to use before showing cleanup suggestion. Lower values = more "
                                    "frequent cleanup suggestions."),
            QString::number(v.tokenWarningThreshold),
            [values](const QString &t) {
                const auto a = LlmConfigModel::acceptPositive(t);
                if (a)
                    values->tokenWarningThreshold = *a;
                return bool(a);
            } },
    };
    auto *firstRow = new QHBoxLayout;
    for (int i = 0; i < fields.size(); ++i) {
        const NumberField &f = fields[i];
        auto *box = new QVBoxLayout;
        box->addWidget(new QLabel(f.label));
        auto *edit = new QLineEdit(f.value);
        edit->setObjectName(QStringLiteral("number_") + f.label);
        edit->setPlaceholderText(f.placeholder);
        edit->setToolTip(f.tooltip);
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        const auto accept = f.accept;
        connect(edit, &QLineEdit::textEdited, this, [accept](const QString &t) { accept(t); });
        box->addWidget(edit);
        if (!f.noteText.isEmpty())
            box->addWidget(note(f.noteText));
        if (i < 2)
            firstRow->addLayout(box, 1);
        else
            layout->addLayout(box);
        if (i == 1)
            layout->addLayout(firstRow);
    }

    const struct {
        QString label;
        QString *value;
        QString info;
    } fine[] = {
        { QStringLiteral("Top K"), &v.topK,
            QStringLiteral("Limits vocabulary to the top-K tokens at each step. Lower = more deterministic. Range: 1–100.") },
        { QStringLiteral("Top P"), &v.topP,
            QStringLiteral("Nucleus sampling: only tokens whose cumulative probability ≤ Top P are considered. Range: 0–1.") },
        { QStringLiteral("Seed"), &v.seed,
            QStringLiteral("Random seed for reproducible outputs. Leave empty for non-deterministic sampling.") },
        { QStringLiteral("Repeat Penalty"), &v.repeatPenalty,
            QStringLiteral("Penalises recently used tokens to reduce repetition. Range: 0.0–2.0. Default: 1.0 (no penalty).") },
    };
    QHBoxLayout *row = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (i % 2 == 0) {
            row = new QHBoxLayout;
            layout->addLayout(row);
        }
        auto *edit = new QLineEdit(*fine[i].value);
        edit->setPlaceholderText(fine[i].label);
        edit->setAccessibleName(fine[i].label);
        QString *target = fine[i].value;
        connect(edit, &QLineEdit::textEdited, this, [target](const QString &t) { *target = t; });
        m_bound.append({edit, target});
        auto *info = new QToolButton;
        AppIcons::setThemedIcon(info, QStringLiteral("outlined/info"));
        info->setIconSize(QSize(16, 16));
        const QString title = fine[i].label;
        const QString body = fine[i].info;
        connect(info, &QToolButton::clicked, this, [this, title, body] { showParamInfo(title, body); });
        row->addWidget(new QLabel(fine[i].label));
        row->addWidget(edit, 1);
        row->addWidget(info);
    }

    const struct {
        QString title;
        QString subtitle;
        bool *flag;
    } flags[] = {
        { QStringLiteral("Small Language Model (SLM)"),
            QStringLiteral("Use a shorter, directive system prompt that forces immediate tool calls. Recommended for "
                           "local/small models (Ollama, Phi, Mistral-small, etc.)."),
            &v.useSimplifiedPrompts },
        { QStringLiteral("Multi-Modal Model"),
            QStringLiteral("Enable multi-modal capabilities (vision, audio, etc.) if supported by the model."),
            &v.isMultiModal },
        { QStringLiteral("Thinking / Reasoning"),
            QStringLiteral("Enable reasoning tokens / hide internal reasoning (<think>...</think>) in responses for "
                           "cleaner output."),
            &v.enableThinking },
        { QStringLiteral("Native Tool Call"),
            QStringLiteral("Use provider native tool calling API instead of prompt-based tool formatting."),
            &v.useNativeToolCall },
        { QStringLiteral("Safe Tool Call"),
            QStringLiteral("Validate and sanitize tool call arguments and schemas before invocation."),
            &v.useSafeToolCall },
        { QStringLiteral("Tool Parameter Auto-Recovery"),
            QStringLiteral("Automatically repair missing or malformed tool arguments based on function schema."),
            &v.enableToolParameterAutoRecovery },
    };
    for (const auto &f : flags) {
        auto *check = new QCheckBox(f.title);
        check->setChecked(*f.flag);
        bool *flag = f.flag;
        connect(check, &QCheckBox::toggled, this, [flag](bool on) { *flag = on; });
        layout->addWidget(check);
        layout->addWidget(note(f.subtitle));
    }
}

// ---------------------------------------------------------------------------
// LLM 2

QWidget *LLMConfigDialog::buildLlm2Tab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("llm2Tab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 8, 0, 0);
    LlmConfigModel &m = *m_model;

    QFrame *info = panel(QStringLiteral("llm2Info"));
    auto *il = new QHBoxLayout(info);
    il->addWidget(AppIcons::iconLabel(
        QStringLiteral("filled/computer"), palette().color(QPalette::Highlight), 22, this));
    const QString description = AppLocalizations::of()
        ? AppLocalizations::of()->llm2Description()
        : QStringLiteral("Optional local/SLM - run simpler prompts privately, without token costs. Falls back to LLM 1 "
                         "if not configured.");
    il->addWidget(note(description), 1);
    if (m.llm2Configured) {
        auto *clear = new QToolButton;
        clear->setObjectName(QStringLiteral("clearLlm2"));
        clear->setIcon(AppIcons::namedIcon(QStringLiteral("outlined/delete"), SmallWidgets::deleteRed()));
        clear->setToolTip(QStringLiteral("Clear LLM 2 configuration"));
        connect(clear, &QToolButton::clicked, this, [this] { m_model->clearLlm2(); });
        il->addWidget(clear);
    }
    layout->addWidget(info);

    layout->addWidget(new QLabel(QStringLiteral("Provider")));
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("llm2Provider"));
    const QList<LLMProvider> offered = m.llm2Providers();
    for (LLMProvider p : offered)
        combo->addItem(LlmPriceText::providerLabel(p, true), int(p));
    combo->setCurrentIndex(std::max(0, int(offered.indexOf(m.llm2.provider))));
    connect(combo, &QComboBox::activated, this,
        [this, combo](int index) { m_model->changeLlm2Provider(LLMProvider(combo->itemData(index).toInt())); });
    layout->addWidget(combo);

    addModelArea(layout, true);
    const bool server = m.llm2.provider == LLMProvider::ollama || m.llm2.provider == LLMProvider::openaiCompatible;
    if (server) {
        auto *load = new QPushButton(QStringLiteral("Load models from server"));
        AppIcons::setThemedIcon(load, QStringLiteral("filled/refresh"));
        load->setEnabled(!m.llm2.isLoadingModels);
        connect(load, &QPushButton::clicked, this, [this] {
            QPointer<LLMConfigDialog> self(this);
            m_model->reloadModelsFromServer(true).then([self](LlmConfigNotice notice) {
                if (self)
                    self->showNotice(notice);
            });
        });
        layout->addWidget(load, 0, Qt::AlignLeft);
    }
    if (m.llm2.provider != LLMProvider::ollama)
        addPriceBox(layout, true);
    addKeyUrlFieldsLlm2(layout);
    addFilteringSection(layout);

    auto *advanced = new QCheckBox(QStringLiteral("Advanced Settings"));
    advanced->setChecked(m.llm2.showAdvanced);
    connect(advanced, &QCheckBox::toggled, this, [this](bool on) {
        m_model->llm2.showAdvanced = on;
        m_model->notify();
    });
    layout->addWidget(advanced);
    layout->addWidget(note(QStringLiteral("Temperature, Max Tokens and fine-tuning parameters")));
    if (m.llm2.showAdvanced)
        addAdvanced(layout, true);
    return tab;
}

void LLMConfigDialog::addKeyUrlFieldsLlm2(QVBoxLayout *layout)
{
    LlmConfigModel &m = *m_model;
    switch (m.llm2.provider) {
    case LLMProvider::ollama:
        addTextField(layout, QStringLiteral("Ollama URL"), m.llm2UrlRef(), false, QStringLiteral("http://localhost:11434/api"));
        addTextField(layout, QStringLiteral("API Key (optional)"), m.llm2KeyRef(), true,
            QStringLiteral("Leave empty for local instances"), QStringLiteral("For cloud/authenticated endpoints only"));
        break;
    case LLMProvider::openaiCompatible:
        addTextField(layout, QStringLiteral("API Base URL"), m.llm2UrlRef(), false, QStringLiteral("http://localhost:1234/v1"));
        addTextField(layout, QStringLiteral("API Key (optional)"), m.llm2KeyRef(), true,
            QStringLiteral("Leave empty if not required"));
        break;
    default:
        addTextField(layout, QStringLiteral("API Key"), m.llm2KeyRef(), true);
        break;
    }
}

// ---------------------------------------------------------------------------
// Actions

void LLMConfigDialog::showNotice(const LlmConfigNotice &notice)
{
    if (notice.kind == LlmConfigNotice::none)
        return;
    Q_EMIT noticeShown(notice);
    switch (notice.kind) {
    case LlmConfigNotice::snack:
        showSnackBar(parentWidget() ? parentWidget() : this, notice.message, SnackKind::success);
        break;
    case LlmConfigNotice::errorSnack:
        showSnackBar(this, notice.message, SnackKind::failure, 5000);
        break;
    default:
        showResultDialog(this, notice.kind == LlmConfigNotice::success, notice.title, notice.message);
        break;
    }
}

void LLMConfigDialog::onTestConnection()
{
    QPointer<LLMConfigDialog> self(this);
    m_model->testConnection().then([self](LlmConfigNotice notice) {
        if (self)
            self->showNotice(notice);
    });
}

void LLMConfigDialog::onSave()
{
    QPointer<LLMConfigDialog> self(this);
    m_model->save().then([self](LlmConfigModel::SaveResult result) {
        if (!self)
            return;
        self->m_errors = result.errors;
        if (!result.errors.isEmpty()) {
            self->rebuild();
            return;
        }
        self->showNotice(result.notice);
        if (result.saved)
            self->accept();
    });
}
