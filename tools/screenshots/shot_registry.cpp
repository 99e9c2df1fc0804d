#include "shot_registry.h"

#include "shot_layout_check.h"

#include "core/app_localizations.h"
#include "desktop/app_theme.h"

#include <QApplication>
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
    QApplication::setPalette(AppTheme::palette(scheme, variant.dark));
    AppLocalizations::setCurrentLocale(QLocale(variant.language));
    QLocale::setDefault(QLocale(variant.language));
}

void ShotContext::settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool ShotContext::save(QWidget *widget, const QString &file)
{
    if (m_checkLayouts) {
        const QStringList faults = layoutFaults(widget);
        for (const QString &fault : faults)
            QTextStream(stderr) << "shot " << m_currentShot << " (" << file << "): " << fault << "\n";
        if (!faults.isEmpty())
            ++m_failures;
    }
    return save(widget->grab(), file);
}

bool ShotContext::save(const QPixmap &picture, const QString &file)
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
