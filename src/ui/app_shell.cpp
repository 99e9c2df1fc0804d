#include "ui/app_shell.h"

#include "desktop/app_theme.h"
#include "app/dovrelai_app.h"
#include "core/app_localizations.h"
#include "ui/chat/chat_screen.h"
#include "desktop/language_service.h"
#include "desktop/theme_service.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVariantAnimation>

namespace {

QPalette blend(const QPalette &from, const QPalette &to, double t)
{
    QPalette p = to;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            const QColor a = from.color(g, r);
            const QColor b = to.color(g, r);
            p.setColor(g, r,
                       QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                        a.blueF() + (b.blueF() - a.blueF()) * t,
                                        a.alphaF() + (b.alphaF() - a.alphaF()) * t));
        }
    }
    return p;
}

} // namespace

AppShell::AppShell(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("PalvaneAI"));
    resize(1100, 760);
}

AppShell::~AppShell()
{
    if (m_toolkitTranslator)
        QCoreApplication::removeTranslator(m_toolkitTranslator.get());
}

void AppShell::start(DovrelAIApp &app)
{
    m_app = &app;
    // The language first: screens read the texts when it notifies.
    connect(&m_app->languageService(), &LanguageService::changed, this, &AppShell::applyLocale);
    applyLocale();
    m_chatScreen = new ChatScreen(app, this);
    setWindowIcon(QIcon(QStringLiteral(":/dovrelai/ui/dovrelai_icon.svg")));
    setCentralWidget(m_chatScreen);
    m_themeAnimation = new QVariantAnimation(this);
    m_themeAnimation->setDuration(ThemeAnimationMs);
    connect(&m_app->themeService(), &ThemeService::changed, this, &AppShell::applyTheme);
    m_dark = m_app->themeService().isDark();
    const AppTheme::Scheme &scheme = m_dark ? AppTheme::dark() : AppTheme::light();
    QApplication::setPalette(AppTheme::palette(scheme, m_dark));
    setStyleSheet(AppTheme::styleSheet(scheme));
}

void AppShell::applyTheme()
{
    const bool dark = m_app->themeService().isDark();
    if (dark == m_dark)
        return;
    m_dark = dark;
    const AppTheme::Scheme &scheme = dark ? AppTheme::dark() : AppTheme::light();
    const QPalette from = QApplication::palette();
    const QPalette to = AppTheme::palette(scheme, dark);
    m_themeAnimation->stop();
    m_themeAnimation->disconnect(this);
    m_themeAnimation->setStartValue(0.0);
    m_themeAnimation->setEndValue(1.0);
    connect(m_themeAnimation, &QVariantAnimation::valueChanged, this,
            [from, to](const QVariant &v) { QApplication::setPalette(blend(from, to, v.toDouble())); });
    connect(m_themeAnimation, &QVariantAnimation::finished, this, [to] { QApplication::setPalette(to); });
    setStyleSheet(AppTheme::styleSheet(scheme));
    m_themeAnimation->start();
}

void AppShell::applyLocale()
{
    const QLocale locale = m_app->languageService().currentLocale();
    QLocale::setDefault(locale);
    AppLocalizations::setCurrentLocale(locale);
    setLocale(locale);
    // The toolkit's own texts (standard buttons, dialogs) follow the language.
    if (m_toolkitTranslator) {
        QCoreApplication::removeTranslator(m_toolkitTranslator.get());
        m_toolkitTranslator.reset();
    }
    if (locale.language() != QLocale::English) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator.get());
            m_toolkitTranslator = std::move(translator);
        }
    }
}
