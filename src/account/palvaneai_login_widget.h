#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include <QCoro/QCoroTask>

class BusyCircle;
class PalvaneAIAuthProvider;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The account plug-in's login card: logo and name, e-mail and password,
// "remember me", the outcome of the last failed attempt, the sign-in button
// and a link to the user guide. It fills the area it is given and centres the
// card in it; below 600 px of width the card takes the whole width less 10.
//
// The busy state and the failure text come from the login provider, so they
// survive a rebuild of the card; the card follows every notification of it.
class PalvaneAILoginWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 600;
    static constexpr int kWideCardWidth = 400;

    // Throws std::logic_error("No plugin loaded") without a provider.
    PalvaneAILoginWidget(
        PalvaneAIAuthProvider *provider, std::function<void(bool)> onLoginSuccess, QWidget *parent = nullptr);
    ~PalvaneAILoginWidget() override;

    // The text shown for a failure code or message in the given language
    // ("de", "es", "fr"; anything else English). Unknown texts come back as
    // they are; an empty code gives an empty text.
    static QString translatedErrorMessage(const QString &code, const QString &languageCode);
    // The same for the language of the current application locale.
    static QString _getTranslatedErrorMessage(const QString &code);
    // The lower-case language code of the current application locale.
    static QString currentLanguageCode();

    bool isNarrow() const { return m_narrow; }
    bool obscurePassword() const { return m_obscurePassword; }

    // Reached by tests and the screenshot tool.
    QLineEdit *emailField() const { return m_emailField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QAction *passwordToggle() const { return m_passwordToggle; }
    QCheckBox *rememberMeBox() const { return m_rememberMe; }
    QPushButton *signInButton() const { return m_signInButton; }
    QPushButton *userGuideButton() const { return m_userGuideButton; }
    BusyCircle *busyCircle() const { return m_busyCircle; }
    QLabel *emailCheckLabel() const { return m_emailCheck; }
    QLabel *passwordCheckLabel() const { return m_passwordCheck; }
    QFrame *errorBox() const { return m_errorBox; }
    QLabel *errorLabel() const { return m_errorText; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *logoLabel() const { return m_logo; }
    QFrame *card() const { return m_card; }

    // Applies the provider's state and the current language to the card.
    void refresh();

    // The field the user types into first: the password when the e-mail is
    // known, else the e-mail.
    QLineEdit *firstFieldToType() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void addHeader(QVBoxLayout *form);
    void addFields(QVBoxLayout *form);
    void addErrorAndButtons(QVBoxLayout *form);
    void prefill();
    void applyTexts();
    void applyStyle();
    void updateLayoutMode();
    void updateLogo();
    // Runs the field checks together; true when both pass.
    bool validateForm();
    void onSignInClicked();
    QCoro::Task<> _handleLogin();
    void togglePasswordVisibility();
    void updatePasswordToggleIcon();
    void openUserGuide();

    QPointer<PalvaneAIAuthProvider> m_provider;
    std::function<void(bool)> m_onLoginSuccess;
    bool m_obscurePassword = true;
    bool m_narrow = false;

    QScrollArea *m_scroll = nullptr;
    QFrame *m_card = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_emailLabel = nullptr;
    QLineEdit *m_emailField = nullptr;
    QLabel *m_emailCheck = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QAction *m_passwordToggle = nullptr;
    QAction *m_emailIconAction = nullptr;
    QAction *m_lockIconAction = nullptr;
    QLabel *m_passwordCheck = nullptr;
    QCheckBox *m_rememberMe = nullptr;
    QFrame *m_errorBox = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_signInButton = nullptr;
    BusyCircle *m_busyCircle = nullptr;
    QPushButton *m_userGuideButton = nullptr;
};
