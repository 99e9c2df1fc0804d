/*
 * Builds the sign-in card in code, shows the auth provider's state on it and hands what the user
 * types to the provider. The constructor creates the widgets, then colours, fills and sizes them,
 * and from then on the provider's change signal drives refresh(), which derives the button, busy
 * circle and error box anew from the provider. A click or Enter goes through onSignInClicked() to
 * the coroutine _handleLogin(), which checks the fields, awaits authenticate() and reports success
 * through the callback. Palette changes lead to applyStyle(), language changes to refresh() and
 * width changes to updateLayoutMode(). The provider is tested before use in these paths because
 * the card has to work without one too.
 */
#include "account/palvaneai_login_widget.h"

#include "core/task_start.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_urls.h"
#include "account/login_card_parts.h"
#include "core/app_localizations.h"
#include "core/logger.h"
#include "core/material_colors.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QColor kAccent = MaterialColors::editionAccent;

// One message in four languages, held as UTF-8 literals. German and English must be filled in for
// each entry: translatedErrorMessage() tests only the Spanish and French pointers before using
// them.
struct ErrorTexts {
    const char *german;
    const char *spanish;
    const char *french;
    const char *english;
};

// nullptr for Spanish or French: those languages show the English text.
const ErrorTexts *errorTextsFor(const QString &code)
{
    static const ErrorTexts invalid { "Ungültiger Benutzername oder Passwort",
        "Usuario o contraseña no válidos", "Nom d'utilisateur ou mot de passe incorrect",
        "Invalid username or password" };
    static const ErrorTexts server { "Serverfehler. Bitte versuchen Sie es später noch einmal.",
        "Error del servidor. Por favor, inténtelo de nuevo más tarde.",
        "Erreur de serveur. Veuillez réessayer plus tard.", "Server error. Please try again later." };
    static const ErrorTexts connection { "Verbindungsfehler. Bitte überprüfen Sie Ihre Internetverbindung.",
        "Error de conexión. Por favor, compruebe su conexión a internet.",
        "Erreur de connexion. Veuillez vérifier votre connexion Internet.",
        "Connection error. Please check your internet connection." };
    static const ErrorTexts required { "E-Mail und Passwort sind erforderlich", nullptr, nullptr,
        "Email and password are required" };
    static const ErrorTexts invalidEmail { "Bitte geben Sie eine gültige E-Mail-Adresse ein", nullptr,
        nullptr, "Please enter a valid email address" };

    // Codes are compared as exact text, case included. Several spellings share one entry, so they
    // all read the same on the card.
    if (code == QLatin1String("invalid_credentials") || code == QLatin1String("Invalid email or password")
        || code == QLatin1String("Invalid username or password"))
        return &invalid;
    if (code == QLatin1String("server_error"))
        return &server;
    if (code == QLatin1String("connection_error"))
        return &connection;
    // For missing or malformed input the provider's code is the English sentence itself, so this
    // text and the one below must stay identical to the provider's constants. If they drift apart,
    // the sentence counts as unknown and appears in English in every language.
    if (code == QLatin1String("Email and password are required"))
        return &required;
    if (code == QLatin1String("Please enter a valid email address"))
        return &invalidEmail;
    return nullptr;
}

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
bool isDark(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }

QString css(const QColor &color)
{
    // Opaque colours become #RRGGBB, others #AARRGGBB with the alpha first, as Qt style sheets
    // read it. Black with alpha 170, for example, gives #aa000000.
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

} // namespace

PalvaneAILoginWidget::PalvaneAILoginWidget(
    PalvaneAIAuthProvider *provider, std::function<void(bool)> onLoginSuccess, QWidget *parent)
    : QWidget(parent)
    , m_provider(provider)
    , m_onLoginSuccess(std::move(onLoginSuccess))
{
    // A missing provider is refused before any child widget is built. The constructor throws, so
    // the caller gets no half-made card.
    if (!provider)
        throw std::logic_error("No plugin loaded");
    setObjectName(QStringLiteral("palvaneAILoginWidget"));
    // Has to come before the next three calls, which use the labels, fields and icon actions
    // without testing them for null. The signal is connected only after that, so a notification
    // always meets a finished card.
    buildUi();
    applyStyle();
    refresh();
    updateLayoutMode();
    QObject::connect(provider, &AuthProvider::changed, this, &PalvaneAILoginWidget::refresh);
    // Like a form that reads its saved values once it is on screen.
    QTimer::singleShot(0, this, &PalvaneAILoginWidget::prefill);
}

PalvaneAILoginWidget::~PalvaneAILoginWidget() = default;

QString PalvaneAILoginWidget::currentLanguageCode()
{
    // Keeps the part of the locale name before the underscore: "de_AT" gives "de". Country
    // variants therefore share one set of messages.
    return AppLocalizations::currentLocale().name().section(QLatin1Char('_'), 0, 0).toLower();
}

QString PalvaneAILoginWidget::translatedErrorMessage(const QString &code, const QString &languageCode)
{
    // An empty code gives an empty text, which refresh() drops from its lines, so it cannot open
    // an empty error box.
    if (code.isEmpty())
        return QString();
    const ErrorTexts *texts = errorTextsFor(code);
    // An unknown code is shown as it stands, so a provider may also report a ready-made sentence
    // instead of a code.
    if (!texts)
        return code;
    // English is the starting value and stays for any language not handled below. With "es",
    // "server_error" gives the Spanish text, but "Email and password are required" has no Spanish
    // entry and stays English.
    const char *text = texts->english;
    if (languageCode == QLatin1String("de"))
        text = texts->german;
    else if (languageCode == QLatin1String("es") && texts->spanish)
        text = texts->spanish;
    else if (languageCode == QLatin1String("fr") && texts->french)
        text = texts->french;
    return QString::fromUtf8(text);
}

QString PalvaneAILoginWidget::_getTranslatedErrorMessage(const QString &code)
{
    return translatedErrorMessage(code, currentLanguageCode());
}

void PalvaneAILoginWidget::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport's size, which gives the stretches around the card
    // room to centre it. With the horizontal scroll bar off, updateLayoutMode() has to fit the
    // card's width itself.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Lets eventFilter() see the viewport's own size changes, which can happen while this widget
    // keeps its size.
    m_scroll->viewport()->installEventFilter(this);
    root->addWidget(m_scroll);

    // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
    auto *content = new QWidget;
    auto *centre = new QVBoxLayout(content);
    centre->setContentsMargins(5, 16, 5, 16);
    centre->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_card = new QFrame(content);
    // applyStyle() selects widgets by their object names, here and in the add methods below.
    // Renaming one without its selector silently loses its styling.
    m_card->setObjectName(QStringLiteral("loginCard"));
    row->addWidget(m_card);
    row->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    m_scroll->setWidget(content);
    // After setWidget, which fills the widget with the window's colour: the
    // card stands over the page's picture, not on a pale (or dark) sheet.
    content->setAutoFillBackground(false);

    auto *form = new QVBoxLayout(m_card);
    form->setSpacing(6);
    addHeader(form);
    addFields(form);
    addErrorAndButtons(form);
}

// Logo, title and subtitle.
void PalvaneAILoginWidget::addHeader(QVBoxLayout *form)
{
    m_logo = new QLabel(m_card);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setAlignment(Qt::AlignCenter);
    form->addWidget(m_logo);
    form->addSpacing(8);

    m_title = new QLabel(QStringLiteral("PalvaneAI"), m_card);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // Relative to the font in use, so the title grows with the user's font setting: a 10 point
    // font gives 18 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    m_title->setFont(titleFont);
    form->addWidget(m_title);

    m_subtitle = new QLabel(m_card);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    form->addWidget(m_subtitle);
    form->addSpacing(16);
}

// E-mail and password with their checks, and "remember me".
void PalvaneAILoginWidget::addFields(QVBoxLayout *form)
{
    m_emailLabel = new QLabel(m_card);
    m_emailField = new QLineEdit(m_card);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    // The hints only steer on-screen keyboards and input methods. Whether the text is a usable
    // address is decided in validateForm().
    m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_emailLabel->setBuddy(m_emailField);
    // The icon is empty for now. The action is kept so that applyStyle() can paint it in the
    // current text colour, and again after each palette change.
    m_emailIconAction = m_emailField->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_emailCheck = new QLabel(m_card);
    m_emailCheck->setObjectName(QStringLiteral("fieldCheck"));
    m_emailCheck->setWordWrap(true);
    // Stays hidden, and so takes up no room in the form, until validateForm() has something to say
    // about the field.
    m_emailCheck->hide();
    form->addWidget(m_emailLabel);
    form->addWidget(m_emailField);
    form->addWidget(m_emailCheck);
    form->addSpacing(8);

    m_passwordLabel = new QLabel(m_card);
    m_passwordField = new QLineEdit(m_card);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordLabel->setBuddy(m_passwordField);
    m_lockIconAction = m_passwordField->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_passwordToggle = new QAction(m_passwordField);
    m_passwordToggle->setObjectName(QStringLiteral("passwordToggle"));
    m_passwordField->addAction(m_passwordToggle, QLineEdit::TrailingPosition);
    // Enter after typing the password signs in, as on any login form.
    QObject::connect(
        m_passwordField, &QLineEdit::returnPressed, this, &PalvaneAILoginWidget::onSignInClicked);
    QObject::connect(
        m_passwordToggle, &QAction::triggered, this, &PalvaneAILoginWidget::togglePasswordVisibility);
    m_passwordCheck = new QLabel(m_card);
    m_passwordCheck->setObjectName(QStringLiteral("fieldCheck"));
    m_passwordCheck->setWordWrap(true);
    m_passwordCheck->hide();
    form->addWidget(m_passwordLabel);
    form->addWidget(m_passwordField);
    form->addWidget(m_passwordCheck);

    m_rememberMe = new QCheckBox(m_card);
    m_rememberMe->setObjectName(QStringLiteral("rememberMe"));
    form->addWidget(m_rememberMe);
    form->addSpacing(8);
}

// The error box, the sign-in button with its busy circle, and the user guide.
void PalvaneAILoginWidget::addErrorAndButtons(QVBoxLayout *form)
{
    m_errorBox = new QFrame(m_card);
    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    auto *errorRow = new QHBoxLayout(m_errorBox);
    errorRow->setContentsMargins(12, 10, 12, 10);
    errorRow->setSpacing(8);
    m_errorIcon = new QLabel(m_errorBox);
    m_errorIcon->setFixedSize(20, 20);
    m_errorText = new QLabel(m_errorBox);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    errorRow->addWidget(m_errorIcon, 0, Qt::AlignTop);
    // The stretch gives the text all the width beside the icon. The icon is aligned to the top, so
    // it stays at the first line when the message wraps or has two parts.
    errorRow->addWidget(m_errorText, 1);
    m_errorBox->hide();
    form->addWidget(m_errorBox);
    form->addSpacing(8);

    m_signInButton = new QPushButton(m_card);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    // A fixed height keeps the form from jumping when refresh() empties the button's text during a
    // sign-in.
    m_signInButton->setFixedHeight(50);
    m_signInButton->setCursor(Qt::PointingHandCursor);
    QFont buttonFont = m_signInButton->font();
    buttonFont.setBold(true);
    m_signInButton->setFont(buttonFont);
    // The layout sits inside the button, so the circle is centred on its face. refresh() clears
    // the text whenever it shows the circle, as the two would otherwise overlap.
    auto *buttonLayout = new QHBoxLayout(m_signInButton);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_busyCircle = new BusyCircle(m_signInButton);
    m_busyCircle->setFixedSize(22, 22);
    m_busyCircle->setColor(Qt::white);
    m_busyCircle->hide();
    buttonLayout->addWidget(m_busyCircle, 0, Qt::AlignCenter);
    QObject::connect(m_signInButton, &QPushButton::clicked, this, &PalvaneAILoginWidget::onSignInClicked);
    form->addWidget(m_signInButton);
    form->addSpacing(4);

    m_userGuideButton = new QPushButton(m_card);
    m_userGuideButton->setObjectName(QStringLiteral("userGuideButton"));
    m_userGuideButton->setFlat(true);
    m_userGuideButton->setCursor(Qt::PointingHandCursor);
    QObject::connect(m_userGuideButton, &QPushButton::clicked, this, &PalvaneAILoginWidget::openUserGuide);
    form->addWidget(m_userGuideButton, 0, Qt::AlignHCenter);
}

// Runs once, from the event loop after construction, and takes what the provider holds at that
// moment. refresh() never writes to the fields, so later notifications leave typed text alone.
void PalvaneAILoginWidget::prefill()
{
    if (!m_provider)
        return;
    if (const auto email = m_provider->savedEmail())
        m_emailField->setText(*email);
    const auto password = m_provider->savedPassword();
    if (password)
        m_passwordField->setText(*password);
    // A stored password means the user asked to be remembered last time.
    m_rememberMe->setChecked(password.has_value());
    // The card may have been shown before its values were read.
    const QWidget *focus = QApplication::focusWidget();
    // Focus moves on only if nothing has it, the e-mail field has it or it lies outside this card.
    // Typically showEvent() chose the empty e-mail field, a saved address has just filled it, and
    // the cursor goes on to the password. A user already in the password field or on the check box
    // is not disturbed.
    if (isVisible() && (!focus || focus == m_emailField || !isAncestorOf(focus)))
        firstFieldToType()->setFocus(Qt::OtherFocusReason);
}

QLineEdit *PalvaneAILoginWidget::firstFieldToType() const
{
    // An address of blanks only counts as empty. With an address present the answer is the
    // password field, even if that is filled too.
    return m_emailField->text().trimmed().isEmpty() ? m_emailField : m_passwordField;
}

void PalvaneAILoginWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Where the user types when the card opens, unless a field of it has
    // the focus already.
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        firstFieldToType()->setFocus(Qt::OtherFocusReason);
}

void PalvaneAILoginWidget::applyTexts()
{
    m_subtitle->setText(localized(&AppLocalizations::signInToYourAccount, "Sign in to your account"));
    m_emailLabel->setText(localized(&AppLocalizations::email, "Email"));
    m_emailField->setPlaceholderText(QStringLiteral("Enter your email address"));
    m_passwordLabel->setText(localized(&AppLocalizations::password, "Password"));
    m_rememberMe->setText(localized(&AppLocalizations::rememberMe, "Remember me"));
    m_userGuideButton->setText(localized(&AppLocalizations::userGuide, "User Guide"));
    // During a sign-in the text is left alone, because refresh() empties it to make room for the
    // busy circle. The first refresh after loading ends puts it back here.
    if (m_provider && !m_provider->isLoading())
        m_signInButton->setText(localized(&AppLocalizations::signIn, "Sign In"));
}

// Keeps no state of its own, so it may run at any time and as often as needed. With the provider
// gone the card shows as idle and without an error, and onSignInClicked() ignores the click.
void PalvaneAILoginWidget::refresh()
{
    // Comes first because the texts include the button's, which is cleared below while loading.
    applyTexts();
    const bool loading = m_provider && m_provider->isLoading();
    m_signInButton->setEnabled(!loading);
    if (loading)
        m_signInButton->setText(QString());
    m_busyCircle->setVisible(loading);

    const std::optional<QString> code = m_provider ? m_provider->errorCode() : std::nullopt;
    QStringList lines;
    if (code)
        lines << _getTranslatedErrorMessage(*code);
    // A logout takes the stored password with it: when the store kept it,
    // the user is told so.
    if (m_provider && m_provider->passwordLeftInStore())
        lines << localized(&AppLocalizations::savedPasswordNotRemoved,
            "The saved password could not be removed from the credential store. It will be removed at "
            "the next start.");
    // Drops empty messages before joining, so the box opens only when there is text. A failed
    // sign-in together with a password left in the store gives two lines.
    lines.removeAll(QString());
    const QString message = lines.join(QLatin1Char('\n'));
    m_errorText->setText(message);
    m_errorBox->setVisible(!message.isEmpty());
}

// Colours are worked out once and written into the style sheet and the icon pixmaps, which do not
// follow the palette by themselves. A palette change therefore has to run all of this again.
void PalvaneAILoginWidget::applyStyle()
{
    const QPalette pal = palette();
    const bool dark = isDark(pal);
    const QColor text = pal.color(QPalette::Text);
    QColor iconColor = text;
    iconColor.setAlpha(170);
    const QColor cardBackground = dark ? MaterialColors::darkCard : QColor(Qt::white);
    // The scheme's lines: the card's quiet one, the fields' edge.
    const QColor cardBorder = pal.color(QPalette::Midlight);
    const QColor fieldBorder = pal.color(QPalette::Mid);
    const QColor fieldBackground = dark ? MaterialColors::darkField : MaterialColors::grey50;
    const QColor errorBackground = dark ? MaterialColors::errorGroundDark : MaterialColors::errorGroundLight;
    const QColor errorBorder = dark ? MaterialColors::error30 : MaterialColors::error80;
    const QColor errorText = dark ? MaterialColors::error90 : MaterialColors::error40;
    const QColor checkText = dark ? MaterialColors::error80 : MaterialColors::error40;
    // The slightly lighter accent serves both the hovered and the disabled button, so the button
    // keeps its colour family during a sign-in.
    const QColor busyAccent = kAccent.lighter(115);

    // The first arg() call fills %1 to %9 and the second %10 and %11, so the arguments must stay
    // in number order. A focused field has a border 1px thicker and a padding 1px smaller: 1 + 9
    // and 2 + 8 are both 10px vertically, 1 + 6 and 2 + 5 both 7px horizontally. Without that the
    // text would shift on focus.
    m_card->setStyleSheet(
        QStringLiteral("QFrame#loginCard { background: %1; border: 1px solid %2; border-radius: 14px; }"
                       "QFrame#loginCard QLabel { background: transparent; border: none; }"
                       "QLabel#title { color: %3; }"
                       "QLineEdit { background: %4; border: 1px solid %5; border-radius: 8px;"
                       "  padding: 9px 6px; color: %6; }"
                       "QLineEdit:focus { border: 2px solid %3; padding: 8px 5px; }"
                       "QLabel#fieldCheck { color: %7; }"
                       "QFrame#errorBox { background: %8; border: 1px solid %9; border-radius: 8px; }"
                       "QLabel#errorText { color: %10; }"
                       "QPushButton#signInButton { background: %3; color: white; border: none;"
                       "  border-radius: 8px; }"
                       "QPushButton#signInButton:hover { background: %11; }"
                       "QPushButton#signInButton:disabled { background: %11; }"
                       "QPushButton#userGuideButton { color: %3; border: none; padding: 6px 10px;"
                       "  background: transparent; }"
                       "QPushButton#userGuideButton:hover { text-decoration: underline; }")
            .arg(css(cardBackground), css(cardBorder), css(kAccent), css(fieldBackground), css(fieldBorder),
                css(text), css(checkText), css(errorBackground), css(errorBorder))
            .arg(css(errorText), css(busyAccent)));

    // Icons are painted in the current text colour.
    m_emailIconAction->setIcon(LoginCardIcons::icon(LoginCardIcons::Kind::Email, iconColor));
    m_lockIconAction->setIcon(LoginCardIcons::icon(LoginCardIcons::Kind::Lock, iconColor));
    updatePasswordToggleIcon();
    m_errorIcon->setPixmap(
        LoginCardIcons::icon(LoginCardIcons::Kind::Error, errorText).pixmap(QSize(20, 20)));
    m_userGuideButton->setIcon(LoginCardIcons::icon(LoginCardIcons::Kind::Help, kAccent));
    m_userGuideButton->setIconSize(QSize(18, 18));
    // Also gives the logo its first picture: updateLayoutMode() redraws it only when the layout
    // mode changes.
    updateLogo();
}

void PalvaneAILoginWidget::updateLogo()
{
    const int height = m_narrow ? 80 : 64;
    QPixmap logo(QStringLiteral(":/assets/images/appstore.png"));
    // An image that cannot be loaded leaves the pixmap null, and a drawn placeholder of the same
    // height takes its place.
    if (logo.isNull()) {
        logo = LoginCardIcons::logoPlaceholder(height, kAccent, devicePixelRatioF());
    } else {
        // Scaled in device pixels and then marked with the ratio, to stay sharp on dense screens.
        // At ratio 2 a height of 64 becomes 128 pixels, shown as 64 units.
        logo = logo.scaledToHeight(int(height * devicePixelRatioF()), Qt::SmoothTransformation);
        logo.setDevicePixelRatio(devicePixelRatioF());
    }
    m_logo->setPixmap(logo);
    m_logo->setFixedHeight(height);
}

void PalvaneAILoginWidget::updateLayoutMode()
{
    // The mode depends on the widget's own width, not the viewport's. A scroll bar that appears
    // can therefore narrow the card but not flip the layout back and forth.
    const bool narrow = width() < kNarrowBelow;
    const bool changed = narrow != m_narrow;
    m_narrow = narrow;
    const int available = m_scroll->viewport()->width();
    // In narrow mode the card leaves 5 units free on each side, matching the content margins: a
    // width of 400 with a viewport of 385 gives 375. The lower bound of 0 matters for tiny widths,
    // where 8 - 10 would be negative.
    const int cardWidth = narrow ? qMax(0, qMin(width(), available) - 10) : kWideCardWidth;
    m_card->setFixedWidth(cardWidth);
    const int margin = narrow ? 16 : 28;
    m_card->layout()->setContentsMargins(margin, margin, margin, margin);
    // This method runs on every resize, so the logo is loaded and scaled again only when its
    // height really changes.
    if (changed)
        updateLogo();
}

bool PalvaneAILoginWidget::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport narrows when the vertical scroll bar appears.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateLayoutMode();
    // The resize is only observed, not consumed: the base class's answer is passed on, so the
    // viewport still handles the event.
    return QWidget::eventFilter(watched, event);
}

void PalvaneAILoginWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayoutMode();
}

void PalvaneAILoginWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // New colours need the style sheet and icons rebuilt, while a new language needs only the
    // texts. refresh() also translates an error already on display again, since it starts from the
    // code and not from the shown text.
    if (event->type() == QEvent::PaletteChange)
        applyStyle();
    else if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange)
        refresh();
}

void PalvaneAILoginWidget::togglePasswordVisibility()
{
    m_obscurePassword = !m_obscurePassword;
    m_passwordField->setEchoMode(m_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    updatePasswordToggleIcon();
}

void PalvaneAILoginWidget::updatePasswordToggleIcon()
{
    QColor iconColor = palette().color(QPalette::Text);
    iconColor.setAlpha(170);
    // The icon stands for what a click will do: an open eye while the password is hidden, a
    // crossed one while it is readable.
    m_passwordToggle->setIcon(LoginCardIcons::icon(
        m_obscurePassword ? LoginCardIcons::Kind::Eye : LoginCardIcons::Kind::EyeOff, iconColor));
}

// Checks both fields before answering, so the user sees both problems at once. Messages from an
// earlier try disappear as soon as their field passes.
bool PalvaneAILoginWidget::validateForm()
{
    QString emailCheck;
    const QString email = m_emailField->text();
    if (email.isEmpty())
        emailCheck = localized(&AppLocalizations::enterYourEmail, "Please enter your email");
    else if (!PalvaneAIAuthProvider::isValidEmail(email))
        emailCheck = localized(&AppLocalizations::enterValidEmail, "Please enter a valid email address");
    QString passwordCheck;
    // Only an entirely empty password is refused; blanks count as characters.
    if (m_passwordField->text().isEmpty())
        passwordCheck = localized(&AppLocalizations::enterYourPassword, "Please enter your password");

    m_emailCheck->setText(emailCheck);
    m_emailCheck->setVisible(!emailCheck.isEmpty());
    m_passwordCheck->setText(passwordCheck);
    m_passwordCheck->setVisible(!passwordCheck.isEmpty());
    return emailCheck.isEmpty() && passwordCheck.isEmpty();
}

void PalvaneAILoginWidget::onSignInClicked()
{
    // Enter in the password field arrives here even while the button is disabled, so loading is
    // tested again. authenticate() sets the loading state before it first waits, which makes a
    // quick second Enter stop here.
    if (!m_provider || m_provider->isLoading())
        return;
    startTask(_handleLogin(), "Handle login");
}

QCoro::Task<> PalvaneAILoginWidget::_handleLogin()
{
    // Incomplete input ends here with the messages under the fields, without the provider being
    // asked.
    if (!validateForm())
        co_return;
    // The card may be closed and destroyed while the request is under way. After the wait, members
    // may be touched only once this pointer has been found still set.
    QPointer<PalvaneAILoginWidget> self(this);
    QPointer<PalvaneAIAuthProvider> provider = m_provider;
    QMap<QString, QString> credentials;
    // Blanks around the address, often left by pasting, are cut off. The password is sent exactly
    // as typed, since a blank may belong to it.
    credentials.insert(QStringLiteral("field1"), m_emailField->text().trimmed());
    credentials.insert(QStringLiteral("field2"), m_passwordField->text());
    credentials.insert(QStringLiteral("rememberMe"),
        m_rememberMe->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
    // A sign-in overtaken by a sign-out also comes back as a failure, so the success callback does
    // not run for it.
    const AuthResult result = co_await provider->authenticate(credentials);
    // A failure needs nothing here: the provider's notification shows it.
    if (self && result.isSuccess && m_onLoginSuccess)
        m_onLoginSuccess(true);
}

// If the guide cannot be opened, that is only written to the log; the card itself does not change.
void PalvaneAILoginWidget::openUserGuide()
{
    const QUrl url(PalvaneAIUrls::userGuideUrl());
    if (!Platform::urlOpener().openUrl(url))
        consoleLine(QStringLiteral("Could not open the user guide: ") + url.toString());
}
