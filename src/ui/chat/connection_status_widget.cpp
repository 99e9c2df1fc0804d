/*
 * Shows whether the tool servers are connected and a model is configured, and lets the user put
 * either right. The banner opens the quick set-up dialog; the status dialog lists the servers one
 * by one. All three widgets connect the changed signals of the MCP manager and the LLM service to
 * their own refresh, which reads the state anew instead of tracking it. Slow work goes through
 * startTask: a busy flag is set, refresh redraws with it, and the completion callback clears the
 * flag, redraws and tells the outcome. connectionFailureOf supplies that outcome as text.
 */
#include "ui/chat/connection_status_widget.h"

#include "core/task_start.h"

#include "app/dovrelai_app.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "llm/llm_service.h"
#include "modelsetup/connection_state.h"
#include "tools/multi_mcp_manager.h"
#include "ui/widgets/notice_views.h"
#include "ui/widgets/small_widgets.h"
#include "icons/app_icons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// An indeterminate bar. It is returned without a parent; the layout it is added to hands it to the
// dialog.
QProgressBar *spinner()
{
    auto *p = new QProgressBar;
    // Equal minimum and maximum of 0 put QProgressBar into its busy animation, as no progress
    // figure is known.
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setFixedSize(20, 20);
    return p;
}

// A green check when ok; otherwise a red error mark, or a grey empty circle
// where off is only not yet done.
QLabel *stateIcon(QWidget *owner, bool ok, bool redWhenOff)
{
    // ok wins over redWhenOff. The quick set-up passes false for redWhenOff, so a step still to do
    // looks open; the status dialog passes true, so the same disconnected server is an error
    // there.
    if (ok)
        return AppIcons::iconLabel(
            QStringLiteral("filled/check_circle"), MaterialColors::green500, 20, owner);
    if (redWhenOff)
        return AppIcons::iconLabel(QStringLiteral("filled/error"), MaterialColors::red600, 20, owner);
    return AppIcons::iconLabel(
        QStringLiteral("filled/radio_button_unchecked"), MaterialColors::grey500, 20, owner);
}

// How a set-up step the user started ended: its failure's text, none when it
// succeeded. The dialogs tell either; what is no std::exception goes on to the log.
QCoro::Task<std::optional<QString>> connectionFailureOf(QCoro::Task<> task)
{
    // The task is a by-value parameter and so lives in this coroutine's frame until the await is
    // over, even though the caller's temporary is long gone.
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        // An optional holding text means failure, even if that text is empty; callers therefore
        // test the optional and not the string.
        co_return failureText(e);
    }
    co_return std::nullopt;
}

// Empties a layout from the front, nested layouts included. Both refresh methods that rebuild rows
// start with it, so whatever is added to those layouts must be recreated on each refresh and must
// not be kept in a member pointer.
void clearLayout(QLayout *layout)
{
    // takeAt(0) shifts the remaining items down and returns null once the layout is empty, which
    // ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone from sight now; deleted once the event that rebuilt
            // the rows is over.
            w->hide();
            // The rebuild can start in a click on one of these very widgets: quickConnect's
            // clicked leads to _connectToMCP, then refresh, then here. Deleting at once would
            // destroy the button while it is still emitting its signal.
            w->deleteLater();
        } else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // For a widget this frees the layout's wrapper item and leaves the widget to deleteLater.
        // For a nested layout the item is the layout itself, emptied just before. A spacer has
        // neither and is simply freed.
        delete item;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Banner

ConnectionStatusWidget::ConnectionStatusWidget(DovrelAIApp &app, QWidget *parent)
    : QFrame(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("connectionBanner"));
    // The selector names the object, so the background and border apply to the banner and are not
    // inherited as a rule by the labels and button inside it.
    setStyleSheet(QStringLiteral("#connectionBanner { background: %1; border-bottom: 2px solid %2; }")
                      .arg(MaterialColors::cssRgba(MaterialColors::amber500, QStringLiteral("45")),
                          MaterialColors::amber600.name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(AppIcons::iconLabel(QStringLiteral("filled/warning"), MaterialColors::amber700, 24, this));
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(QStringLiteral("Configuration Required"));
    // Beside the open side drawer on a small screen the chat column is
    // narrow: the title wraps rather than widen the window.
    title->setWordWrap(true);
    QFont tf = title->font();
    tf.setPixelSize(14);
    tf.setBold(true);
    title->setFont(tf);
    m_state = new QLabel;
    m_state->setObjectName(QStringLiteral("bannerState"));
    // The account server's address is long; on a narrow window it wraps.
    m_state->setWordWrap(true);
    QFont sf = m_state->font();
    sf.setPixelSize(12);
    m_state->setFont(sf);
    texts->addWidget(title);
    texts->addWidget(m_state);
    // The texts take the stretch, so spare width goes to them while the icon and the Setup button
    // keep their own size.
    row->addLayout(texts, 1);
    auto *setup = new QPushButton(QStringLiteral("Setup"));
    AppIcons::setThemedIcon(setup, QStringLiteral("outlined/settings"));
    setup->setObjectName(QStringLiteral("bannerSetup"));
    connect(setup, &QPushButton::clicked, this, &ConnectionStatusWidget::_showQuickSetup);
    row->addWidget(setup);
    // Either service can change what the banner says, so both lead to the same refresh. The first
    // call below comes last, as refresh writes to m_state, which has to exist by then.
    connect(&app.multiMcpManager(), &MultiMCPManager::changed, this, &ConnectionStatusWidget::refresh);
    connect(&app.llmService(), &LLMService::changed, this, &ConnectionStatusWidget::refresh);
    refresh();
}

// Passes the two conditions and the account server's address on to ConnectionState, which chooses
// the words. An empty result means that there is nothing to report.
QString ConnectionStatusWidget::stateLine() const
{
    return ConnectionState::stateLine(m_app.multiMcpManager().hasAnyConnection(),
        m_app.llmService().isConfigured(), ConnectionState::accountServerAddress());
}

void ConnectionStatusWidget::refresh()
{
    const QString line = stateLine();
    m_state->setText(line);
    // The text also decides visibility: an empty line hides the whole banner, and the next
    // non-empty one brings it back without anyone else having to show it.
    setVisible(!line.isEmpty());
}

void ConnectionStatusWidget::_showQuickSetup()
{
    // Each call makes a fresh dialog, parented to the top-level window rather than to the banner,
    // which may hide itself as soon as a connection succeeds. open() returns at once, and the
    // dialog deletes itself when closed.
    auto *dialog = new QuickSetupDialog(m_app, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// ---------------------------------------------------------------------------
// Quick set-up

QuickSetupDialog::QuickSetupDialog(DovrelAIApp &app, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("quickSetup"));
    setWindowTitle(QStringLiteral("Quick Setup"));
    setFixedWidth(300);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(SmallWidgets::titleLabel(QStringLiteral("Quick Setup"), this));
    // The only part that refresh rebuilds. The title above and the Close button below are outside
    // it and live as long as the dialog.
    m_content = new QVBoxLayout;
    outer->addLayout(m_content);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    connect(&app.multiMcpManager(), &MultiMCPManager::changed, this, &QuickSetupDialog::refresh);
    connect(&app.llmService(), &LLMService::changed, this, &QuickSetupDialog::refresh);
    refresh();
}

// Rebuilds the rows from the services' present state and the two busy flags. Since a changed
// signal may arrive in the middle of an action, the flags and not the old widgets carry the
// spinner and the disabled buttons over to the new rows.
void QuickSetupDialog::refresh()
{
    clearLayout(m_content);
    const bool connected = m_app.multiMcpManager().hasAnyConnection();
    LLMService &llm = m_app.llmService();
    const bool configured = llm.isConfigured();

    auto *mcpRow = new QHBoxLayout;
    mcpRow->addWidget(stateIcon(this, connected, false));
    auto *mcpTexts = new QVBoxLayout;
    mcpTexts->addWidget(new QLabel(QStringLiteral("MCP Server Connection")));
    auto *mcpState = new QLabel(
        connected ? QStringLiteral("Connected to servers") : QStringLiteral("Disconnected from MCP servers"));
    mcpState->setObjectName(QStringLiteral("mcpState"));
    mcpTexts->addWidget(mcpState);
    mcpRow->addLayout(mcpTexts, 1);
    // Once a server is connected the row ends after its text. Before that it ends in a spinner
    // while connecting, or else in the button that starts it.
    if (!connected) {
        if (m_isConnecting) {
            mcpRow->addWidget(spinner());
        } else {
            auto *connectButton = new QToolButton;
            connectButton->setObjectName(QStringLiteral("quickConnect"));
            AppIcons::setThemedIcon(connectButton, QStringLiteral("filled/refresh"));
            connectButton->setToolTip(QStringLiteral("Connect"));
            connect(connectButton, &QToolButton::clicked, this, &QuickSetupDialog::_connectToMCP);
            mcpRow->addWidget(connectButton);
        }
    }
    m_content->addLayout(mcpRow);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    m_content->addWidget(line);

    auto *llmRow = new QHBoxLayout;
    llmRow->addWidget(stateIcon(this, configured, false));
    auto *llmTexts = new QVBoxLayout;
    llmTexts->addWidget(new QLabel(QStringLiteral("LLM Configuration")));
    // Provider and model are read only when configured; the line then has the form provider, dash,
    // model.
    auto *llmState = new QLabel(configured
            ? LLMProviders::shownName(llm.currentProvider()) + QStringLiteral(" - ") + llm.currentModel()
            : QStringLiteral("Choose an LLM provider"));
    llmState->setObjectName(QStringLiteral("llmState"));
    llmTexts->addWidget(llmState);
    llmRow->addLayout(llmTexts, 1);
    m_content->addLayout(llmRow);

    if (!configured) {
        auto *buttons = new QHBoxLayout;
        auto *gemini = new QPushButton(QStringLiteral("Gemini"));
        AppIcons::setThemedIcon(gemini, QStringLiteral("filled/cloud"));
        gemini->setObjectName(QStringLiteral("quickGemini"));
        auto *ollama = new QPushButton(QStringLiteral("Ollama"));
        AppIcons::setThemedIcon(ollama, QStringLiteral("filled/computer"));
        ollama->setObjectName(QStringLiteral("quickOllama"));
        // Both buttons follow the one m_isConfiguring flag, so starting Gemini also blocks Ollama
        // and the other way round.
        for (QPushButton *b : { gemini, ollama }) {
            b->setMinimumHeight(36);
            b->setEnabled(!m_isConfiguring);
            buttons->addWidget(b, 1);
        }
        connect(gemini, &QPushButton::clicked, this, &QuickSetupDialog::_configureGemini);
        connect(ollama, &QPushButton::clicked, this, &QuickSetupDialog::_configureOllama);
        m_content->addLayout(buttons);
    }
    // Tested apart from configured: if the service reports itself configured while the task is
    // still running, the buttons go but the bar stays until the task's callback.
    if (m_isConfiguring) {
        auto *busy = new QProgressBar;
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumHeight(6);
        m_content->addWidget(busy);
    }
}

// Tells the result twice, as a signal for listeners and as a snack bar. The bar is placed on the
// parent when there is one, otherwise on the dialog itself.
void QuickSetupDialog::showSnack(const QString &text, bool success)
{
    Q_EMIT snack(text, success);
    showSnackBar(parentWidget() ? parentWidget() : this, text,
        success ? SnackBar::Kind::success : SnackBar::Kind::failure);
}

void QuickSetupDialog::_connectToMCP()
{
    if (m_isConnecting)
        return;
    // The flag goes up before refresh, so that the rebuilt row already has the spinner in place of
    // the button and a second call returns above.
    m_isConnecting = true;
    refresh();
    startTask(
        connectionFailureOf(m_app.multiMcpManager().reconnectAll()), this,
        [this](std::optional<QString> failure) {
            // A set optional gives the failure text with its prefix; an empty one gives the
            // success text, and the negated optional becomes the success argument.
            showSnack(failure ? QStringLiteral("Failed to connect: ") + *failure
                              : QStringLiteral("Connected to MCP server"),
                !failure);
            // Lowered before the refresh, which would otherwise draw the spinner again if the
            // servers are still disconnected.
            m_isConnecting = false;
            refresh();
        },
        "Connecting to the MCP server");
}

void QuickSetupDialog::_configureGemini()
{
    // Asks for the key in a small dialog of its own and returns straight away;
    // configureGeminiWithKey does the work once the user accepts. Cancel leads to no call at all.
    auto *ask = new QDialog(this);
    ask->setObjectName(QStringLiteral("geminiKeyDialog"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(QStringLiteral("Gemini API Key"));
    auto *layout = new QVBoxLayout(ask);
    layout->addWidget(new QLabel(QStringLiteral("<b>Gemini API Key</b>")));
    auto *field = new QLineEdit;
    // The key is a secret, so the field shows masking characters while it is typed.
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(QStringLiteral("Enter your Gemini API key"));
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::rejected, ask, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, ask, &QDialog::accept);
    layout->addWidget(buttons);
    QPointer<QuickSetupDialog> self(this);
    // Reading the field here is in time although the dialog deletes itself on close: that deletion
    // is deferred to the event loop, and accepted is emitted before it.
    connect(ask, &QDialog::accepted, this, [self, field] {
        if (self)
            self->configureGeminiWithKey(field->text());
    });
    ask->open();
}

void QuickSetupDialog::configureGeminiWithKey(const QString &key)
{
    // An empty key ends quietly, with no snack bar. The flag is shared with _configureOllama, so a
    // key that arrives while Ollama is being set up is dropped as well.
    if (key.isEmpty() || m_isConfiguring)
        return;
    m_isConfiguring = true;
    refresh();
    startTask(
        connectionFailureOf(m_app.llmService().initializeGemini(key)), this,
        [this](std::optional<QString> failure) {
            showSnack(failure ? QStringLiteral("Failed to configure Gemini: ") + *failure
                              : QStringLiteral("Gemini configured successfully"),
                !failure);
            m_isConfiguring = false;
            refresh();
        },
        "Connecting to Gemini");
}

// Follows the same course as configureGeminiWithKey, under the same flag, but needs no input from
// the user.
void QuickSetupDialog::_configureOllama()
{
    if (m_isConfiguring)
        return;
    m_isConfiguring = true;
    refresh();
    startTask(
        connectionFailureOf(m_app.llmService().initializeOllama()), this,
        [this](std::optional<QString> failure) {
            showSnack(failure ? QStringLiteral("Failed to configure Ollama: ") + *failure
                              : QStringLiteral("Ollama configured successfully"),
                !failure);
            m_isConfiguring = false;
            refresh();
        },
        "Connecting to Ollama");
}

// ---------------------------------------------------------------------------
// Connection Status

ConnectionStatusDialog::ConnectionStatusDialog(DovrelAIApp &app, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("connectionStatus"));
    setWindowTitle(QStringLiteral("Connection Status"));
    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(14);
    setMinimumWidth(380);
    auto *head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(
        AppIcons::iconLabel(QStringLiteral("filled/cloud"), palette().color(QPalette::Highlight), 22, this));
    head->addWidget(SmallWidgets::titleLabel(QStringLiteral("Connection Status"), this), 1);
    outer->addLayout(head);
    // Rebuilt by refresh on each change. The outcome label and the buttons are kept out of this
    // layout because members point to them and clearLayout would delete them.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    outer->addLayout(m_rows);
    // How a reconnect went is said here, between the rows and the buttons,
    // so it hides neither what the user reads nor what they press.
    m_outcome = new QLabel(this);
    m_outcome->setObjectName(QStringLiteral("reconnectOutcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_outcome->hide();
    outer->addWidget(m_outcome);
    // One timer is reused for all outcomes. It hides the label but leaves its text, which is why
    // outcome() looks at the label's hidden state first.
    m_outcomeTimer = new QTimer(this);
    m_outcomeTimer->setSingleShot(true);
    connect(m_outcomeTimer, &QTimer::timeout, m_outcome, &QLabel::hide);
    // Reconnect is what the dialog is opened for: the filled default, last
    // in the row; Close beside it stays plain.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    m_reconnect = new QPushButton(QStringLiteral("Reconnect"), this);
    m_reconnect->setObjectName(QStringLiteral("reconnect"));
    AppIcons::setThemedIcon(m_reconnect, QStringLiteral("filled/refresh"));
    connect(m_reconnect, &QPushButton::clicked, this, &ConnectionStatusDialog::reconnect);
    buttons->addWidget(m_reconnect);
    outer->addLayout(buttons);
    SmallWidgets::makeDefault(m_reconnect);
    connect(&app.multiMcpManager(), &MultiMCPManager::changed, this, &ConnectionStatusDialog::refresh);
    connect(&app.llmService(), &LLMService::changed, this, &ConnectionStatusDialog::refresh);
    // Must stay after the creation of m_reconnect, which refresh dereferences to set its enabled
    // state.
    refresh();
}

QStringList ConnectionStatusDialog::rows() const { return m_rowTexts; }

QString ConnectionStatusDialog::outcome() const
{
    // isHidden tells whether the label itself was hidden, not whether it is on screen, so the
    // answer is right even while the dialog is not shown.
    return m_outcome->isHidden() ? QString() : m_outcome->text();
}

void ConnectionStatusDialog::tell(const QString &text, bool failed)
{
    m_outcome->setText(text);
    // A changed copy of the label's palette is set back. The colour is written for success as
    // well, or a success after a failure would keep the error colour. this->palette() is spelled
    // out because the local name hides the method.
    QPalette palette = m_outcome->palette();
    palette.setColor(QPalette::WindowText,
        failed ? SmallWidgets::errorText(this) : this->palette().color(QPalette::WindowText));
    m_outcome->setPalette(palette);
    m_outcome->show();
    // A failure stays until the next reconnect: the user reads it beside
    // the servers still disconnected.
    if (failed)
        m_outcomeTimer->stop();
    else
        m_outcomeTimer->start(4000);
}

void ConnectionStatusDialog::refresh()
{
    // The widgets and m_rowTexts are emptied together and refilled together by addRow, so rows()
    // matches what is on screen.
    clearLayout(m_rows);
    m_rowTexts.clear();
    // Adds one line to the dialog and its plain form to m_rowTexts; for the model service without
    // a model that is "LLM Service: Not configured".
    const auto addRow = [this](const QString &title, bool ok, const QString &state) {
        auto *row = new QHBoxLayout;
        // The name and its state apart, however long the name.
        row->setSpacing(10);
        row->addWidget(stateIcon(this, ok, true));
        row->addWidget(new QLabel(title), 1);
        row->addSpacing(16);
        row->addWidget(new QLabel(state));
        m_rows->addLayout(row);
        m_rowTexts << title + QStringLiteral(": ") + state;
    };
    const bool configured = m_app.llmService().isConfigured();
    addRow(QStringLiteral("LLM Service"), configured,
        configured ? QStringLiteral("Connected") : QStringLiteral("Not configured"));
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    m_rows->addWidget(line);
    for (const MCPClientDef &def : m_app.multiMcpManager().clients()) {
        // Matched by id and not by the shown name, so renaming the server does not bring it into
        // the list.
        if (def.id() == QLatin1String("embedding"))
            continue;
        const bool on = def.isConnected();
        addRow(def.name() + QStringLiteral(" Server"), on,
            on ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    }
    // The button outlives the rebuild, so its state has to be set each time; it is off exactly
    // while m_isReconnecting is set.
    m_reconnect->setEnabled(!m_isReconnecting);
}

void ConnectionStatusDialog::reconnect()
{
    // One reconnect at a time; the result is told when it is known.
    if (m_isReconnecting)
        return;
    m_isReconnecting = true;
    // Clears away the previous outcome. Without stopping the timer, one started by an earlier
    // success could still run out during this attempt.
    m_outcomeTimer->stop();
    m_outcome->hide();
    refresh();
    startTask(
        connectionFailureOf(m_app.multiMcpManager().reconnectAll()), this,
        [this](std::optional<QString> failure) {
            // The flag and the rows are brought up to date first, so the outcome appears beside
            // the servers' new states and with the button ready for another try.
            m_isReconnecting = false;
            refresh();
            if (failure)
                tell(QStringLiteral("Failed to connect: ") + *failure, true);
            else
                tell(QStringLiteral("Reconnecting to servers..."), false);
        },
        "Reconnecting the MCP servers");
}
