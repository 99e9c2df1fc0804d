#include "shot_registry.h"

#include "shot_layout_check.h"

#include "core/app_localizations.h"
#include "desktop/app_theme.h"
#include "ui/widgets/theme_palette.h"

#include <QApplication>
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

void ShotContext::settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

namespace {

// Faults the check finds that are mended apart from the windows' sizes and
// themes: the shot (the start of its file name) and the fault (its start).
// Each goes once its look is mended.
struct Allowance {
    const char *file;
    const char *fault;
};
const Allowance kMendedSeparately[] = {
    // looks: mended separately (issue 40 section 6, workflows list columns)
    { "workflows_list_",
        "table QWidget/taskSchedulerScreen/QStackedWidget/QWidget/workflowTable scrolls sideways" },
    // looks: mended separately (issue 40 section 6, task preferences tabs)
    { "task_preferences_dialog_", "dialog PalvaneTaskPreferencesDialog " },
    // looks: mended separately (issue 40 section 6, skill wizard)
    { "skill_wizard_", "dialog skillWizard " },
};

bool isMendedSeparately(const QString &file, const QString &fault)
{
    return std::any_of(std::cbegin(kMendedSeparately), std::cend(kMendedSeparately), [&](const Allowance &a) {
        return file.startsWith(QLatin1String(a.file)) && fault.startsWith(QLatin1String(a.fault));
    });
}

} // namespace

void ShotContext::check(QWidget *widget, const QString &file)
{
    if (!m_checkLayouts || !widget)
        return;
    bool failed = false;
    for (const QString &fault : layoutFaults(widget)) {
        const bool allowed = isMendedSeparately(file, fault);
        QTextStream(stderr) << (allowed ? "(mended separately) " : "") << "shot " << m_currentShot << " ("
                            << file << "): " << fault << "\n";
        failed = failed || !allowed;
    }
    if (failed)
        ++m_failures;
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
            check(widget, file);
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
