#include "shot_registry.h"

#include "shot_layout_check.h"

#include "common/wait_until.h"
#include "core/app_localizations.h"
#include "desktop/app_theme.h"
#include "ui/chat/transcript/chat_message_model.h"
#include "ui/chat/transcript/message_delegate.h"
#include "ui/chat/transcript/transcript_view.h"
#include "ui/widgets/theme_palette.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

QString ShotVariant::fileName(const QString &name) const
{
    QString file = name + (dark ? QStringLiteral("_dark_") : QStringLiteral("_light_")) + sizeName;
    if (language != QLatin1String("en"))
        file += QLatin1Char('_') + language;
    return file + QStringLiteral(".png");
}

QList<ShotDef> &shotRegistry()
{
    static QList<ShotDef> registry;
    return registry;
}

ShotContext::ShotContext(QString outDir)
    : m_outDir(std::move(outDir))
{
}

QList<ShotVariant> ShotContext::variants(bool withGerman, QSize wide, QSize narrow) const
{
    QList<ShotVariant> list;
    QStringList languages { QStringLiteral("en") };
    if (withGerman)
        languages.append(QStringLiteral("de"));
    for (const QString &language : languages) {
        for (bool dark : { false, true }) {
            list.append({ dark, QStringLiteral("wide"), wide, language });
            list.append({ dark, QStringLiteral("narrow"), narrow, language });
        }
    }
    return list;
}

void ShotContext::apply(const ShotVariant &variant) const
{
    const AppTheme::Scheme &scheme = variant.dark ? AppTheme::dark() : AppTheme::light();
    ThemePalette::apply(AppTheme::palette(scheme, variant.dark));
    applyLanguage(variant);
}

void ShotContext::applyLanguage(const ShotVariant &variant) const
{
    AppLocalizations::setCurrentLocale(QLocale(variant.language));
    QLocale::setDefault(QLocale(variant.language));
}

void ShotContext::flush()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

namespace {

// A transcript row still waiting for formulas, pictures or the pieces of a
// long text shows placeholders that change later without any animation.
bool transcriptWaiting(QWidget *window)
{
    for (TranscriptView *view : window->findChildren<TranscriptView *>()) {
        if (!view->isVisible() || !view->messageModel())
            continue;
        const int width = view->viewport()->width();
        const QRect shown = view->viewport()->rect();
        for (int row = 0; row < view->messageModel()->rowCount(); ++row) {
            const QRect rect = view->visualRect(view->messageModel()->index(row, 0));
            if (!rect.intersects(shown))
                continue;
            if (!view->messageDelegate()->isLaidOut(row))
                return true;
            const MessageLayout &layout = view->messageDelegate()->layoutFor(row, width);
            if (layout.pendingFormulas > 0 || !layout.pendingImages.isEmpty() || layout.pendingPieces > 0)
                return true;
        }
    }
    return false;
}

bool animating(QWidget *window)
{
    const auto running = [](const QObject *root) {
        const QList<QAbstractAnimation *> list = root->findChildren<QAbstractAnimation *>();
        return std::any_of(list.begin(), list.end(),
            [](const QAbstractAnimation *a) { return a->state() == QAbstractAnimation::Running; });
    };
    return running(window) || running(qApp);
}

} // namespace

// Counts the events that change a picture: a widget laid out or painted.
class PaintWatch : public QObject
{
public:
    PaintWatch() { qApp->installEventFilter(this); }
    int paints = 0;
    int layouts = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
        case QEvent::UpdateRequest:
            ++paints;
            break;
        case QEvent::LayoutRequest:
            ++layouts;
            break;
        default:
            break;
        }
        return false;
    }
};

bool ShotContext::settle(QWidget *shown, int limitMs, Motion motion)
{
    static PaintWatch *watch = new PaintWatch;
    QElapsedTimer timer;
    timer.start();
    QWidget *window = shown->window();
    int quietFrames = 0;
    while (timer.elapsed() < limitMs) {
        const int paintsBefore = watch->paints;
        const int layoutsBefore = watch->layouts;
        flush();
        // A frame's time for timers and other threads to deliver.
        QEventLoop frame;
        QTimer::singleShot(16, &frame, &QEventLoop::quit);
        frame.exec();
        flush();
        // A running indicator repaints for ever; what it waits for still
        // changes the layout when it arrives.
        const bool moving
            = motion == Motion::ongoing ? false : watch->paints != paintsBefore || animating(window);
        const bool quiet = !moving && watch->layouts == layoutsBefore && !transcriptWaiting(window);
        quietFrames = quiet ? quietFrames + 1 : 0;
        if (quietFrames == 2)
            return true;
    }
    qWarning().noquote() << "still changing after" << limitMs << "ms:" << window->objectName()
                         << window->metaObject()->className();
    return false;
}

void ShotContext::settleUntil(const std::function<bool()> &done, std::source_location where)
{
    waitUntil(done, where);
}

namespace {

// Faults the check finds that are allowed: the shot (the start of its file
// name, "" for any) and a piece of the fault's text (UTF-8). A text is named
// as the fault quotes it, its first 40 characters between quotes, so that
// another text of the same widget is still a fault.
struct Allowance {
    const char *file;
    const char *fault;
};

// Text whose colours are given as they are (the login card's accent with
// bold white, the primary colour's filled controls with white, the status
// colours with white, the suggestion categories' colours, a disabled
// workflow's row at 68 % and its grey schedule and table cells, the routing's add button,
// accent with white, and the run log's tool lines in their deep orange on
// white): below 4.5:1 by design.
const Allowance kGivenColours[] = {
    { "", "/loginCard/title \"" },
    { "", "/loginCard/signInButton \"" },
    { "", "/loginCard/userGuideButton \"" },
    { "", "/statusChip \"" },
    { "", " (the primary fill), it needs" },
    { "", "suggestionsList/sectionTitle \"" },
    { "", "/routingSection/addBranchButton \"" },
    { "workflow_builder_run_light_", "/overlayRow/QLabel \"" },
    { "workflows_list_", "/cardSchedule \"" },
    { "workflows_list_", "/cardName \"Monthly archive\"" },
    { "workflows_list_", "/QLabel \"Monthly archive\"" },
    { "workflows_list_", "/QLabel \"0 2 1 * *\"" },
    { "workflows_list_", "/workflowTable (row 2, column 7) \"" },
    { "workflows_list_", "/QLabel \"Zuletzt: -   N" },
};

// Texts given in English in either language (the model dialog's connection
// test, the second model's advanced settings, the agent steps, Load Workflow
// and task preferences dialogs' buttons, the skill picker's apply, the
// editor's narrow panel titles, the workflow details' fixed texts, a
// provider's notes, kept in its row with its addresses and prices), and
// what the task server hands over as it was written (a workflow's prompt,
// the lines of a run's log).
const Allowance kGivenEnglish[] = {
    // The program's texts that it has in English only: the connection
    // banner's state, the model flags and their lines, the account notes,
    // the task preferences' row and notes, the agent steps' information,
    // the schedule's description and the editor's host hint and warning.
    { "", "/bannerState \"MCP server not connected and LLM not con\"" },
    { "", "QLabel \"Use a shorter, directive system prompt t\"" },
    { "", "QLabel \"Enable multi-modal capabilities (vision,\"" },
    { "", "QLabel \"Validate and sanitize tool call argument\"" },
    { "", "QLabel \"Automatically repair missing or malforme\"" },
    { "llm_config", "/note \"API key is configured by your PalvaneAI \"" },
    { "llm_config", "/note \"Provider, model and API key are configur\"" },
    { "settings_dialog", "/rowSubtitle \"Pre-fill SFTP connection details and def\"" },
    { "settings_dialog", "/taskPreferencesRow \"SFTP && E-mail Preferences Pre-fill SFTP\"" },
    { "task_preferences_dialog", "QLabel \"These credentials are pre-filled when yo\"" },
    { "agent_steps_dialog", "/agentStepsInfo \"Each step is processed sequentially. Con\"" },
    { "cron_picker", "/cronPickerPreview \"30 6 * * 1,5  ·  Weekly on MON, FRI at 0\"" },
    { "workflow_editor", "/cronDescription \"Weekly on MON, TUE, WED, THU, FRI at 06:\"" },
    { "workflow_editor", "QLabel \"Optional for standard cloud APIs. Requir\"" },
    { "workflow_editor", "/localHostWarning \"⚠️ Predefined host URL \"http://127.0.0.1\"" },
    { "llm_config", "/infoBox/note \"• Google One AI Premium: Use your premiu\"" },
    { "workflows_details_", "/agentPrompt \"Read the station values of the last day\"" },
    { "workflow_builder_run_", "/overlayRow/QLabel \"Checking chain condition for the next ag\"" },
    { "workflow_builder_run_", "/overlayRow/QLabel \"The group has 4 active stations.\"" },
    { "llm_config_", "/testConnection \"Test Connection\"" },
    { "llm_config_llm2", "/llm2Tab/advanced \"Advanced Settings\"" },
    { "agent_steps_dialog_", "/agentStepsApply \"Apply\"" },
    { "agent_steps_dialog_", "/agentStepsCancel \"Cancel\"" },
    { "load_workflow_dialog_", "/loadWorkflowCancel \"Cancel\"" },
    { "task_preferences_dialog_", "/QPushButton \"Save\"" },
    { "skill_picker_", "/applySkill \"Apply\"" },
    { "workflow_editor_", "/panelHeader3 \"Schedule\"" },
    { "workflows_details_", "/QLabel \"LLM Configuration\"" },
    { "workflows_details_", "/QLabel \"Model\"" },
    { "workflows_details_", "/QLabel \"Private\"" },
    { "workflows_details_", "/detailValue \"Yes\"" },
};

// Controls filled in a colour of their own (the login card's accent, the
// routing's accent add button): not the primary by design.
const Allowance kGivenFills[] = {
    { "", "/loginCard/signInButton is filled " },
    { "", "/routingSection/addBranchButton is filled " },
};

template <std::size_t N> bool allowed(const Allowance (&list)[N], const QString &file, const QString &fault)
{
    return std::any_of(std::cbegin(list), std::cend(list), [&](const Allowance &a) {
        return file.startsWith(QLatin1String(a.file)) && fault.contains(QString::fromUtf8(a.fault));
    });
}

bool isAllowed(const QString &file, const QString &fault)
{
    if (fault.startsWith(QLatin1String("filled control ")))
        return allowed(kGivenFills, file, fault);
    if (!fault.startsWith(QLatin1String("text ")))
        return false;
    if (fault.endsWith(QLatin1String(" is English in a German picture")))
        return allowed(kGivenEnglish, file, fault);
    return allowed(kGivenColours, file, fault);
}

} // namespace

void ShotContext::check(QWidget *widget, const QString &file, const QList<QWidget *> &shownWith)
{
    if (!m_checkLayouts || !widget)
        return;
    bool failed = false;
    for (const QString &fault : layoutFaults(widget, shownWith)) {
        const bool allowedFault = isAllowed(file, fault);
        QTextStream(stderr) << (allowedFault ? "(allowed) " : "") << "shot " << m_currentShot << " (" << file
                            << "): " << fault << "\n";
        failed = failed || !allowedFault;
    }
    if (failed)
        ++m_failures;
}

void ShotContext::fail(const QString &what)
{
    QTextStream(stderr) << "shot " << m_currentShot << ": " << what << "\n";
    ++m_failures;
}

int runShots(ShotContext &ctx, const QList<ShotDef> &shots, const QString &only, int shard, int shards,
    const std::function<void()> &beforeEach)
{
    int ran = 0;
    int index = -1;
    // A comma-separated list of name beginnings.
    const QStringList wanted = only.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const ShotDef &shot : shots) {
        ++index;
        if (!wanted.isEmpty() && std::none_of(wanted.cbegin(), wanted.cend(), [&](const QString &w) {
                return shot.name.startsWith(w);
            }))
            continue;
        if (index % shards != shard)
            continue;
        if (beforeEach)
            beforeEach();
        ctx.setCurrentShot(shot.name);
        const qsizetype before = ctx.written().size();
        const int failedBefore = ctx.failures();
        shot.render(ctx);
        // A shot that skipped all its pictures without saying why.
        if (ctx.written().size() == before && ctx.failures() == failedBefore)
            ctx.fail(QStringLiteral("took no picture"));
        ++ran;
    }
    return ran;
}

bool ShotContext::save(QWidget *widget, const QString &file)
{
    check(widget, file);
    return write(widget->grab(), file);
}

bool ShotContext::save(const QPixmap &picture, const QString &file, const QList<QWidget *> &shown)
{
    for (QWidget *widget : shown) {
        if (widget && widget->isVisible())
            check(widget, file, shown);
    }
    return write(picture, file);
}

bool ShotContext::write(const QPixmap &picture, const QString &file)
{
    const QString path = QDir(m_outDir).filePath(file);
    if (picture.isNull() || !picture.save(path)) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        ++m_failures;
        return false;
    }
    QTextStream(stdout) << path << "\n";
    m_written.append(path);
    return true;
}
