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

std::optional<Json> LLMConfigDialog::accountRecord(DovrelAIApp &app)
{
    PluginManager &plugins = app.pluginManager();
    ProjectPlugin *plugin = plugins.activePlugin();
    if (!plugin || plugin->id() != QLatin1String(LLMConfigModel::PalvanePluginId))
        return std::nullopt;
    const auto *auth = qobject_cast<PalvaneAIAuthProvider *>(plugin->authProvider());
    return auth ? auth->customer() : std::nullopt;
}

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

    connect(m_model, &LLMConfigModel::changed, this, &LLMConfigDialog::refresh);

    const int windowWidth = parentWidget() ? parentWidget()->window()->width() : 900;
    m_narrow = windowWidth < NarrowWidth;
    resize(m_narrow ? windowWidth : std::max(480, windowWidth * 7 / 10), 640);
    rebuild();
    startTask(m_model->loadSavedSettings(), "Load saved settings");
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
    if (m_model->selectedTab() == index)
        return;
    m_errors.clear();
    m_model->setSelectedTab(index);
}

void LLMConfigDialog::takeTyped(bool isLlm2, const std::function<void(LLMTabValues &)> &edit)
{
    m_takingTyped = true;
    m_model->editTab(isLlm2, edit);
    m_takingTyped = false;
}

void LLMConfigDialog::bind(QLineEdit *edit, bool isLlm2, LLMTabText value)
{
    m_bound.append({ edit, [this, isLlm2, value] { return value.in(m_model->tab(isLlm2)); } });
}

void LLMConfigDialog::bind(QLineEdit *edit, std::function<QString()> value)
{
    m_bound.append({ edit, std::move(value) });
}

void LLMConfigDialog::refreshButtons()
{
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
}

void LLMConfigDialog::refreshBound()
{
    m_bound.removeIf([](const auto &bound) { return !bound.first; });
    for (const auto &[edit, value] : std::as_const(m_bound)) {
        if (!edit->hasFocus() && edit->text() != value())
            edit->setText(value());
    }
}

void LLMConfigDialog::showObscured()
{
    const bool obscure = m_model->obscureKeys();
    for (const auto &[edit, eye] : std::as_const(m_secrets)) {
        if (edit)
            edit->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
        if (eye) {
            AppIcons::setThemedIcon(
                eye, obscure ? QStringLiteral("filled/visibility") : QStringLiteral("filled/visibility_off"));
            eye->setToolTip(obscure ? QStringLiteral("Show") : QStringLiteral("Hide"));
        }
    }
}

void LLMConfigDialog::refresh(LLMConfigModel::Changes what)
{
    using M = LLMConfigModel;
    refreshButtons();
    if (what & (M::SelectedTab | M::ToolsReady | M::Other)) {
        rebuild();
        return;
    }
    // A typed or ticked parameter is shown by its own field already.
    if (m_takingTyped)
        what &= ~M::Changes(M::LLM1Params | M::LLM2Params);
    if (what & M::ObscureKeys)
        showObscured();
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].drawnFrom & what)
            rebuildSection(i);
    }
    refreshBound();
}

namespace {

// Whether a widget is one of a layout item's widgets or inside one.
bool holds(QLayoutItem *item, const QWidget *widget)
{
    if (!widget)
        return false;
    if (QWidget *w = item->widget())
        return w == widget || w->isAncestorOf(widget);
    if (QLayout *l = item->layout()) {
        for (int i = 0; i < l->count(); ++i) {
            if (holds(l->itemAt(i), widget))
                return true;
        }
    }
    return false;
}

// Out of the tree at once, deleted later: the change may come from a
// signal of one of these widgets.
void discard(QLayoutItem *item)
{
    if (QWidget *w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    } else if (QLayout *l = item->layout()) {
        while (QLayoutItem *inner = l->takeAt(0))
            discard(inner);
    }
    delete item;
}

// The name the widget with the focus is found by again once rebuilt: its
// own or its nearest named holder's, below the body.
QString focusNameBelow(const QWidget *body)
{
    for (QWidget *w = QApplication::focusWidget(); w && w != body && body->isAncestorOf(w);
         w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_"))
            return w->objectName();
    }
    return {};
}

void focusAgain(QWidget *body, const QString &name)
{
    if (name.isEmpty())
        return;
    if (QWidget *again = body->findChild<QWidget *>(name); again && again->focusPolicy() != Qt::NoFocus)
        again->setFocus(Qt::OtherFocusReason);
}

} // namespace

void LLMConfigDialog::addSection(
    QVBoxLayout *layout, LLMConfigModel::Changes drawnFrom, std::function<void(QVBoxLayout *)> build)
{
    const int first = layout->count();
    build(layout);
    const int count = layout->count() - first;
    m_sections.push_back({ layout, first, count, count, drawnFrom, std::move(build) });
}

void LLMConfigDialog::rebuildSection(std::size_t index)
{
    Section &section = m_sections[index];
    int at = section.firstBuilt;
    for (std::size_t i = 0; i < index; ++i) {
        if (m_sections[i].layout == section.layout)
            at += m_sections[i].count - m_sections[i].countBuilt;
    }
    QWidget *focused = QApplication::focusWidget();
    bool heldFocus = false;
    for (int i = 0; i < section.count; ++i)
        heldFocus = heldFocus || holds(section.layout->itemAt(at + i), focused);
    const QString focusName = heldFocus ? focusNameBelow(m_body) : QString();
    for (int i = 0; i < section.count; ++i)
        discard(section.layout->takeAt(at));

    // Built aside, then moved in at its place.
    QVBoxLayout built;
    section.build(&built);
    section.count = built.count();
    for (int i = 0; built.count() > 0; ++i) {
        const int stretch = built.stretch(0);
        QLayoutItem *item = built.takeAt(0);
        if (QWidget *w = item->widget()) {
            section.layout->insertWidget(at + i, w, stretch, item->alignment());
            delete item;
        } else if (QLayout *l = item->layout()) {
            l->setParent(nullptr);
            section.layout->insertLayout(at + i, l, stretch);
        } else {
            section.layout->insertItem(at + i, item);
        }
    }
    // Shown now rather than on the next turn of the loop: the focus may
    // have to go back to one of them.
    for (QWidget *w : section.layout->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
    }
    focusAgain(m_body, focusName);
}

void LLMConfigDialog::rebuild()
{
    m_bound.clear();
    m_secrets.clear();
    m_sections.clear();
    // The control the user is on (a provider chosen with the arrows and
    // Enter rebuilds the form) keeps the focus in the new form: its
    // namesake, found by the name of it or of its nearest named holder.
    const QString focusName = focusNameBelow(m_body);
    while (QLayoutItem *item = m_bodyLayout->takeAt(0))
        discard(item);
    m_bodyLayout->addWidget(m_model->selectedTab() == 0 ? buildLlm1Tab() : buildLlm2Tab());
    m_bodyLayout->addStretch();
    focusAgain(m_body, focusName);
    refreshButtons();
    refreshBound();
}

// ---------------------------------------------------------------------------
// Actions

void LLMConfigDialog::showNotice(const LLMConfigNotice &notice)
{
    if (notice.kind == LLMConfigNotice::none)
        return;
    switch (notice.kind) {
    case LLMConfigNotice::snack:
        showSnackBar(parentWidget() ? parentWidget() : this, notice.message, SnackBar::Kind::success);
        break;
    case LLMConfigNotice::errorSnack:
        showSnackBar(this, notice.message, SnackBar::Kind::failure, 5000);
        break;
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

void LLMConfigDialog::onSave()
{
    startTask(
        m_model->save(), this,
        [this](const LLMConfigModel::SaveResult &result) {
            m_errors = result.errors;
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
