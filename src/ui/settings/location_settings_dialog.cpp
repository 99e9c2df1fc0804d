/*
 * Shows the position held by LocationService, asks the service for a new one, and stores
 * coordinates typed by hand. The service owns the position; rebuildStatus draws the card from it
 * after each change signal, on a palette change, and when a refresh starts or ends. A refresh is a
 * coroutine that can outlast the dialog, and m_refreshing keeps a second one from starting
 * meanwhile. Saving checks both fields first: bad input leaves the dialog open with an error, good
 * input goes to the service, is announced through message and closes the dialog.
 */
#include "ui/settings/location_settings_dialog.h"
#include "ui/settings/settings_look.h"

#include "app/dovrelai_app.h"
#include "core/app_localizations.h"
#include "core/task_start.h"
#include "desktop/location_service.h"
#include "desktop/settings_rules.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/theme_palette.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace SettingsLook;

// Creates the widgets first, then connects them, and calls rebuildStatus last, because that method
// uses the card, both of its labels and the refresh button without checking them for null.
LocationSettingsDialog::LocationSettingsDialog(DovrelAIApp &app, QWidget *parent)
    : QDialog(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("locationDialog"));
    const QString title = localized(&AppLocalizations::locationSettings, "Location Settings");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    // The title in the dialog itself: over the barrier it has no frame of its own.
    QLabel *heading = SmallWidgets::titleLabel(title, this);
    heading->setObjectName(QStringLiteral("locationTitle"));
    layout->addWidget(heading);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("locationCard"));
    auto *card = new QHBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(10);
    m_statusIcon = new QLabel(m_card);
    m_statusIcon->setObjectName(QStringLiteral("locationStatusIcon"));
    m_statusIcon->setAlignment(Qt::AlignTop);
    card->addWidget(m_statusIcon);
    m_status = new QLabel(m_card);
    m_status->setObjectName(QStringLiteral("locationStatus"));
    m_status->setWordWrap(true);
    card->addWidget(m_status, 1);
    layout->addWidget(m_card);
    m_refresh
        = new QPushButton(localized(&AppLocalizations::refreshGpsLocation, "Refresh GPS Location"), this);
    m_refresh->setObjectName(QStringLiteral("locationRefresh"));
    layout->addWidget(m_refresh);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    layout->addWidget(
        new QLabel(QStringLiteral("<b>%1</b>")
                       .arg(localized(&AppLocalizations::manualOverride, "Manual Override").toHtmlEscaped()),
            this));
    auto *hint = new QLabel(
        localized(&AppLocalizations::manualOverrideHint, "If GPS is inaccurate, enter coordinates manually:"),
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    const QString latitude = localized(&AppLocalizations::latitude, "Latitude");
    const QString longitude = localized(&AppLocalizations::longitude, "Longitude");
    m_latitude = new QLineEdit(this);
    m_latitude->setPlaceholderText(QStringLiteral("47.070714"));
    m_latitude->setAccessibleName(latitude);
    m_longitude = new QLineEdit(this);
    m_longitude->setPlaceholderText(QStringLiteral("15.439504"));
    m_longitude->setAccessibleName(longitude);
    layout->addWidget(new QLabel(latitude, this));
    layout->addWidget(m_latitude);
    layout->addWidget(new QLabel(longitude, this));
    layout->addWidget(m_longitude);
    m_error = new QLabel(this);
    // A local copy lets the lambda capture the label alone and not the dialog. The colour is
    // looked up again on each run, so it can follow the theme.
    QLabel *error = m_error;
    ThemePalette::follow(error, [error] {
        error->setStyleSheet(
            QStringLiteral("color: %1; font-size: small;").arg(SmallWidgets::errorText(error).name()));
    });
    m_error->setWordWrap(true);
    // Hidden until setError receives some text, so it takes up no room in the layout.
    m_error->hide();
    layout->addWidget(m_error);
    auto *note = new QLabel(localized(&AppLocalizations::commonCities,
                                "Common cities:\n• Graz: 47.070714, 15.439504\n• Vienna: 48.2082, 16.3738\n"
                                "• Vollmaren: 51.5344, 9.9323"),
        this);
    note->setStyleSheet(QStringLiteral("font-style: italic;"));
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close
        = buttons->addButton(localized(&AppLocalizations::close, "Close"), QDialogButtonBox::RejectRole);
    m_save = buttons->addButton(localized(&AppLocalizations::saveManualLocation, "Save Manual Location"),
        QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Save is not connected to accept(), as Close is to reject(): the slot has to check the input
    // first and calls accept() itself on success.
    connect(m_save, &QPushButton::clicked, this, &LocationSettingsDialog::_saveManualLocation);
    connect(m_refresh, &QPushButton::clicked, this, &LocationSettingsDialog::_refreshLocation);

    LocationService &location = app.locationService();
    // Without a cached position the fields stay empty and show their placeholders, which are
    // examples and are not read as input.
    if (const auto &position = location.cachedPosition()) {
        m_latitude->setText(SettingsRules::fixedDecimals(position->latitude, 6));
        m_longitude->setText(SettingsRules::fixedDecimals(position->longitude, 6));
    }
    // This reaches the card only. The text fields are left alone, so a change signal does not
    // overwrite what the user is typing.
    connect(&location, &LocationService::changed, this, &LocationSettingsDialog::rebuildStatus);
    rebuildStatus();
}

// Derives everything from the cached position and m_refreshing, so it can be called at any time
// and as often as needed.
void LocationSettingsDialog::rebuildStatus()
{
    const auto &position = m_app.locationService().cachedPosition();
    const StatusColors colors = statusColors(m_card, position ? StatusTone::good : StatusTone::notice);
    // The ID selector limits the colours to this card and its labels. HexArgb keeps the alpha of
    // the background, while the plain name() of the text colour gives only its RGB part.
    m_card->setStyleSheet(QStringLiteral("QFrame#locationCard { background: %1; border-radius: 6px; }"
                                         "QFrame#locationCard QLabel { color: %2; background: transparent; }")
                              .arg(colors.ground.name(QColor::HexArgb), colors.text.name()));
    // Follows the font size: a text height of 17 pixels gives an icon of 21.
    const int iconSize = m_status->fontMetrics().height() + 4;
    m_statusIcon->setPixmap(AppIcons::namedIcon(
        position ? QStringLiteral("filled/location_on") : QStringLiteral("outlined/location_off"),
        colors.text)
                                .pixmap(iconSize, iconSize));
    m_refresh->setIcon(
        AppIcons::namedIcon(QStringLiteral("outlined/refresh"), palette().color(QPalette::ButtonText)));
    if (!position) {
        m_status->setText(localized(&AppLocalizations::noLocation, "No Location"));
    } else {
        // The arguments are filled in by a single arg() call, so a percent sign in a translated
        // text cannot be taken for a later placeholder. The heading is escaped because the label
        // shows rich text.
        m_status->setText(
            QStringLiteral("<b>%1</b><br>%2: %3<br>%4: %5")
                .arg(localized(&AppLocalizations::currentLocation, "Current Location").toHtmlEscaped(),
                    localized(&AppLocalizations::latitude, "Latitude"),
                    SettingsRules::fixedDecimals(position->latitude, 6),
                    localized(&AppLocalizations::longitude, "Longitude"),
                    SettingsRules::fixedDecimals(position->longitude, 6)));
    }
    // The button follows the flag only here, so every change of m_refreshing must be followed by a
    // call to this method.
    m_refresh->setEnabled(!m_refreshing);
}

void LocationSettingsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The style sheet and the icons hold fixed colours taken from the old palette, so they have to
    // be made again.
    if (event->type() == QEvent::PaletteChange)
        rebuildStatus();
}

// Empty text clears the message and hides the label, which is how both actions below remove an
// earlier error.
void LocationSettingsDialog::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void LocationSettingsDialog::_refreshLocation()
{
    if (m_refreshing)
        return;
    // Set before rebuildStatus, which then disables the button for as long as the request runs.
    m_refreshing = true;
    setError({});
    rebuildStatus();
    // The dialog can be closed and destroyed while the request is waiting; QPointer then becomes
    // null instead of dangling.
    QPointer<LocationSettingsDialog> self(this);
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would live in the lambda object, which is gone once this method returns. The
    // service is passed as a plain pointer and must outlive the task.
    auto task = [](QPointer<LocationSettingsDialog> self, LocationService *location) -> QCoro::Task<> {
        std::optional<GeoPosition> position;
        QString failure;
        // Caught here so that the code after the wait still runs and resets m_refreshing;
        // otherwise the button would stay disabled.
        try {
            position = co_await location->getCurrentLocation();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        // Must come before any use of self after the wait. With the dialog gone there is nothing
        // left to update.
        if (!self)
            co_return;
        self->m_refreshing = false;
        if (!failure.isEmpty()) {
            const AppLocalizations *l = AppLocalizations::of();
            self->setError(l ? l->errorMessage(failure) : QStringLiteral("Error: ") + failure);
        } else if (!position) {
            self->setError(localized(
                &AppLocalizations::couldNotGetLocation, "Could not get location. Please check permissions."));
        } else {
            // Only a successful refresh replaces the text in the fields; after a failure the typed
            // values remain.
            self->m_latitude->setText(SettingsRules::fixedDecimals(position->latitude, 6));
            self->m_longitude->setText(SettingsRules::fixedDecimals(position->longitude, 6));
            Q_EMIT self->message(
                localized(&AppLocalizations::locationRefreshed, "Location refreshed successfully"));
        }
        // Comes after m_refreshing is reset, so it enables the button again in all three outcomes.
        self->rebuildStatus();
    };
    startTask(task(self, &m_app.locationService()), "Refreshing the location");
}

void LocationSettingsDialog::_saveManualLocation()
{
    const auto parsed = SettingsRules::parseManualLocation(m_latitude->text(), m_longitude->text());
    const AppLocalizations *l = AppLocalizations::of();
    if (!parsed.ok()) {
        using Fault = SettingsRules::ManualLocation::Fault;
        // Without localizations the parser's own error text is shown. Otherwise a value out of
        // range has its own message, and any other fault counts as invalid coordinates.
        setError(!l                                 ? parsed.error
                : parsed.fault == Fault::outOfRange ? l->coordinatesOutOfRange()
                                                    : l->invalidCoordinates());
        return;
    }
    setError({});
    m_app.locationService().setManualLocation(parsed.latitude, parsed.longitude);
    // The message uses the shortest form of the parsed numbers, unlike the fields, which are
    // filled with six decimals.
    const QString lat = SettingsRules::shortestDecimal(parsed.latitude);
    const QString lng = SettingsRules::shortestDecimal(parsed.longitude);
    Q_EMIT message(
        l ? l->manualLocationSaved(lat, lng) : QStringLiteral("Manual location saved: %1, %2").arg(lat, lng));
    // Reached only after valid input has been stored and announced.
    accept();
}
