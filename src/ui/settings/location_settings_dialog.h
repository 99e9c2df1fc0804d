/*
 * Declares a dialog that takes a latitude and longitude typed by hand or asks for a refresh of the
 * position. Its notices leave through the message signal, so the opener decides where they appear.
 * The field and button accessors give access to the dialog's own widgets, which stay owned by it.
 */
#pragma once

#include <QDialog>

class DovrelAIApp;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The user's position: device refresh and a manual override.
class LocationSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LocationSettingsDialog(DovrelAIApp &app, QWidget *parent = nullptr);

    QLineEdit *latitudeField() const { return m_latitude; }
    QLineEdit *longitudeField() const { return m_longitude; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *saveButton() const { return m_save; }
    void _refreshLocation();
    void _saveManualLocation();

Q_SIGNALS:
    void message(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuildStatus();
    void setError(const QString &text);

    // Held by reference, so the app must outlive the dialog.
    DovrelAIApp &m_app;
    bool m_refreshing = false;
    QFrame *m_card = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_latitude = nullptr;
    QLineEdit *m_longitude = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_save = nullptr;
};
