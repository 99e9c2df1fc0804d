/*
 * Builds the fixed frame of the dialog once and replaces its body whenever the model's state calls
 * for other widgets. Edits go to the model, whose change signal leads to refresh(): it updates
 * buttons and tabs, then either has rebuild() make a new body or writes changed values into the
 * bound text fields. The choice rests on structureKey(), compared with the key of the last build,
 * and is held off while a typed value is being taken. Loading, testing and saving run as started
 * tasks; the last two report back through notices, and a save also through field errors or by
 * closing the dialog.
 */
#include "ui/settings/llm_config_dialog.h"
#include "core/task_start.h"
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
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/notice_views.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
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

// Gives none when no plug-in is active, when the active one has another id, when its auth provider
// is of another type, or when that provider has no customer record.
std::optional<Json> LLMConfigDialog::accountRecord(DovrelAIApp &app)
{
    PluginManager &plugins = app.pluginManager();
    ProjectPlugin *plugin = plugins.activePlugin();
    if (!plugin || plugin->id() != QLatin1String(LLMConfigModel::PalvanePluginId))
        return std::nullopt;
    // The cast gives null for a provider of any other class, which the next line turns into none.
    const auto *auth = qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider());
    return auth ? auth->customer() : std::nullopt;
}

// Passes a function rather than a record, so each call looks up the plug-in active at that moment.
// It holds `app` by reference, so the application object has to outlive the dialog.
LLMConfigDialog::LLMConfigDialog(DovrelAIApp &app, bool isPostLoginSetup, QWidget *parent)
    : LLMConfigDialog(
        app, isPostLoginSetup, [&app] { return accountRecord(app); }, parent)
{
}

LLMConfigDialog::LLMConfigDialog(DovrelAIApp &app, bool isPostLoginSetup,
    std::function<std::optional<Json>()> accountRecord, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
    , m_isPostLoginSetup(isPostLoginSetup)
    , m_model(new LLMConfigModel(app.llmService(), &app.chatService(), std::move(accountRecord), this))
{
    setObjectName(QStringLiteral("LLMConfigDialog"));
    setWindowTitle(localized(&AppLocalizations::llmConfiguration, QStringLiteral("LLM Configuration")));
    setModal(true);
    // The filter sits on the top-level window, not on the parent itself, because the window's
    // width decides between narrow and wide.
    if (parentWidget())
        parentWidget()->window()->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(SmallWidgets::titleLabel(windowTitle(), this));

    m_tabHeader = panel(QStringLiteral("tabHeader"));
    auto *tabs = new QHBoxLayout(m_tabHeader);
    tabs->setContentsMargins(2, 2, 2, 2);
    m_tab1 = new QPushButton(QStringLiteral("LLM 1 (Primary)"));
    m_tab2 = new QPushButton(localized(&AppLocalizations::llm2Title, "LLM 2 (SLM/Local)"));
    for (QPushButton *b : { m_tab1, m_tab2 }) {
        b->setCheckable(true);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        // The chosen segment filled by the style, the other plain.
        b->setProperty("filled", true);
        tabs->addWidget(b, 1);
    }
    connect(m_tab1, &QPushButton::clicked, this, [this] { selectTab(0); });
    connect(m_tab2, &QPushButton::clicked, this, [this] { selectTab(1); });
    outer->addWidget(m_tabHeader);

    auto *scroll = new FormScrollArea;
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
    m_closeButton = new QPushButton(localized(&AppLocalizations::close, "Close"));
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

    // The model and the chat service share one handler, so refresh() has to work out by itself
    // what changed.
    connect(m_model, &LLMConfigModel::changed, this, &LLMConfigDialog::refresh);
    if (ChatService *chat = m_model->chat())
        connect(chat, &ChatService::changed, this, &LLMConfigDialog::refresh);

    // With a 1000 px window the dialog gets 700 px; at 620 px the share would be 434, so the
    // minimum of 480 applies; at 599 px it is narrow and takes the full width. Without a parent
    // 900 is assumed, giving 630. m_narrow must be set before rebuild(), since the body and the
    // key depend on it.
    const int windowWidth = parentWidget() ? parentWidget()->window()->width() : 900;
    m_narrow = windowWidth < NarrowWidth;
    resize(m_narrow ? windowWidth : std::max(480, windowWidth * 7 / 10), 640);
    // Built at once from the values the model has now, so the dialog is not empty while the saved
    // settings load. loaded() is part of the key, so a change of it brings a second build.
    rebuild();
    startTask(m_model->loadSavedSettings(), "Load saved settings");
}

LLMConfigDialog::~LLMConfigDialog() = default;

// Rebuilds only when the window crosses NarrowWidth: from 800 to 700 px nothing happens, from 600
// to 599 the narrow body is built. The event is passed on in both cases.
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
    // Without a parent there is no window to watch, so the dialog's own width decides. With one,
    // the dialog's width is ignored here.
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
    if (m_model->selectedTab() == index)
        return;
    // Cleared before the model changes tab, because the rebuild this sets off draws whatever
    // messages m_errors still holds.
    m_errors.clear();
    m_model->setSelectedTab(index);
}

// The flag covers only the call, so it works for change signals delivered while editTab() runs:
// refresh() then skips the rebuild. The built key is left as it was, so after a typed model name
// the next refresh() from another cause finds a difference and rebuilds.
void LLMConfigDialog::takeTyped(bool isLlm2, const std::function<void(LLMTabValues &)> &edit)
{
    m_takingTyped = true;
    m_model->editTab(isLlm2, edit);
    m_takingTyped = false;
}

// Keeps a getter, not a text, so refresh() compares against the value of that moment. The tab is
// fixed at binding, whichever one is selected later.
void LLMConfigDialog::bind(QLineEdit *edit, bool isLlm2, LLMTabText value)
{
    m_bound.append({ edit, [this, isLlm2, value] { return value.in(m_model->tab(isLlm2)); } });
}

// Collects the state that decides which widgets the body has and how they look. State that shapes
// the form but is missing here would change without a rebuild. Typed texts such as keys and URLs
// stay out, since bound fields follow them without one.
QString LLMConfigDialog::structureKey() const
{
    const LLMConfigModel &m = *m_model;
    // Raising providerEpoch alters the key even when all else is equal, which forces a rebuild.
    const auto tabKey = [](const LLMTabValues &t) {
        return QStringLiteral("%1/%2/%3/%4/%5/%6")
            .arg(int(t.provider))
            .arg(t.providerEpoch)
            .arg(t.isLoadingModels)
            .arg(t.showAdvanced)
            .arg(t.availableModels.join(QLatin1Char(',')))
            .arg(t.model);
    };
    // Only the selected tab contributes its own key (index 0 gives tab(false), LLM 1), so changes
    // on the other tab do not disturb the visible form.
    return QStringList { QString::number(m.selectedTab()), QString::number(m_narrow),
        QString::number(m.toolsReady()), QString::number(m.managedByAccount()),
        QString::number(m.modelLocked()), QString::number(m.llm2Configured()),
        QString::number(m.obscureKeys()), QString::number(m.isRefreshingPrices()),
        QString::number(m.enable2ndStageFiltering()), llmSlotName(m.toolFilterSource()), m.accountNotice(),
        m.keyStoreNotice(), tabKey(m.tab(m.selectedTab() != 0)), QString::number(m.loaded()) }
        .join(QLatin1Char('|'));
}

void LLMConfigDialog::refresh()
{
    // Test and save progress are not in the key; they are shown here, on buttons outside the body,
    // without a rebuild. Until the tools are ready all three buttons are off, Close included.
    const bool ready = m_model->toolsReady();
    m_testButton->setEnabled(ready && !m_model->isTesting());
    m_testButton->setText(
        m_model->isTesting() ? QStringLiteral("Testing…") : QStringLiteral("Test Connection"));
    m_closeButton->setEnabled(ready);
    m_saveButton->setEnabled(ready && !m_model->isSaving());
    m_saveButton->setToolTip(
        ready ? QString() : QStringLiteral("Please wait for semantic filtering to complete"));
    m_tab1->setChecked(m_model->selectedTab() == 0);
    m_tab2->setChecked(m_model->selectedTab() == 1);
    for (QPushButton *b : { m_tab1, m_tab2 }) {
        QFont f = b->font();
        f.setBold(b->isChecked());
        b->setFont(f);
    }
    // rebuild() ends with a refresh() of its own, so there is nothing left to do after it.
    if (!m_takingTyped && structureKey() != m_builtKey) {
        rebuild();
        return;
    }
    for (const auto &[edit, value] : std::as_const(m_bound)) {
        // The field with the focus is left alone, because setText() would move the cursor while
        // the user types. A field already deleted reads as null and is skipped.
        if (edit && !edit->hasFocus() && edit->text() != value())
            edit->setText(value());
    }
}

void LLMConfigDialog::rebuild()
{
    // Stored before the new body exists, so that the refresh() at the end finds equal keys;
    // otherwise the two would call each other without end.
    m_builtKey = structureKey();
    m_bound.clear();
    // The control the user is on (a provider chosen with the arrows and
    // Enter rebuilds the form) keeps the focus in the new form: its
    // namesake, found by the name of it or of its nearest named holder.
    QString focusName;
    // Climbs from the focused widget and stops below the body. Names starting with "qt_" belong to
    // Qt's inner widgets and would not identify one of our controls. With the focus outside the
    // body the name stays empty and the focus is not touched.
    for (QWidget *w = QApplication::focusWidget(); w && w != m_body && m_body->isAncestorOf(w);
         w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_")) {
            focusName = w->objectName();
            break;
        }
    }
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of the tree at once, deleted later: the rebuild may run
            // inside a signal of one of these widgets.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it leaves the widget alone. A stretch
        // has an item but no widget.
        delete item;
    }
    m_bodyLayout->addWidget(m_model->selectedTab() == 0 ? buildLlm1Tab() : buildLlm2Tab());
    m_bodyLayout->addStretch();
    if (!focusName.isEmpty()) {
        // The new form may lack the control or have it as something that takes no focus; then none
        // is set.
        if (QWidget *again = m_body->findChild<QWidget *>(focusName);
            again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus(Qt::OtherFocusReason);
    }
    refresh();
}

// ---------------------------------------------------------------------------
// Actions

void LLMConfigDialog::showNotice(const LLMConfigNotice &notice)
{
    if (notice.kind == LLMConfigNotice::none)
        return;
    switch (notice.kind) {
    case LLMConfigNotice::snack:
        // A save closes the dialog right after its notice, so the text is shown on the parent,
        // where it outlives the dialog. An error snack stays on the dialog, which remains open.
        showSnackBar(parentWidget() ? parentWidget() : this, notice.message, SnackBar::Kind::success);
        break;
    case LLMConfigNotice::errorSnack:
        showSnackBar(this, notice.message, SnackBar::Kind::failure, 5000);
        break;
    // Every remaining kind gets a result dialog, and all but `success` are shown there as a
    // failure.
    default:
        showResultDialog(this, notice.kind == LLMConfigNotice::success, notice.title, notice.message);
        break;
    }
}

void LLMConfigDialog::onTestConnection()
{
    startTask(
        m_model->testConnection(), this, [this](const LLMConfigNotice &notice) { showNotice(notice); },
        "Test connection");
}

// Has three endings: field errors rebuild the form with their messages and show no notice; a
// successful save shows its notice and accepts; anything else shows the notice and leaves the
// dialog open.
void LLMConfigDialog::onSave()
{
    startTask(
        m_model->save(), this,
        [this](const LLMConfigModel::SaveResult &result) {
            m_errors = result.errors;
            // m_errors is not part of structureKey(), so refresh() would not notice new messages;
            // the rebuild has to be called directly.
            if (!result.errors.isEmpty()) {
                rebuild();
                return;
            }
            showNotice(result.notice);
            if (result.saved)
                accept();
        },
        "Save");
}
