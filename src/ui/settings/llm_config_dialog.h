#pragma once

#include "modelsetup/llm_config_model.h"

#include <QDialog>
#include <QPointer>

class DovrelAIApp;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The modal dialog in which the user sets up LLM 1 and LLM 2. It draws the
// state of an LLMConfigModel and forwards every edit to it. Close ends it
// with Rejected (closed without saving), a successful Save with Accepted.
class LLMConfigDialog : public QDialog
{
    Q_OBJECT
public:
    LLMConfigDialog(DovrelAIApp &app, bool isPostLoginSetup, QWidget *parent = nullptr);
    // With the account record from elsewhere (screenshots of a managed set-up).
    LLMConfigDialog(DovrelAIApp &app, bool isPostLoginSetup,
        std::function<std::optional<Json>()> accountRecord, QWidget *parent = nullptr);
    ~LLMConfigDialog() override;

    bool isPostLoginSetup() const { return m_isPostLoginSetup; }
    LLMConfigModel &model() { return *m_model; }

    // Below this width of the window the tabs use their narrow layout.
    static constexpr int NarrowWidth = 600;
    bool isNarrow() const { return m_narrow; }

    // The account record of the signed-in account plug-in, or none.
    static std::optional<Json> accountRecord(DovrelAIApp &app);

    // Steps behind the buttons, public so that screenshots and tests can
    // drive them like a click.
    void onTestConnection();
    void onSave();
    void selectTab(int index);

Q_SIGNALS:
    // A dialog (test result, error) or a snack bar text was shown.

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void refresh();
    QString structureKey() const;
    void showNotice(const LLMConfigNotice &notice);

    QWidget *buildLlm1Tab();
    void addAccountBanners(QVBoxLayout *layout);
    void addKeyStoreNotice(QVBoxLayout *layout);
    void addLlm1Provider(QVBoxLayout *layout);
    QWidget *buildLlm2Tab();
    void addModelArea(QVBoxLayout *layout, bool isLlm2);
    void addPriceBox(QVBoxLayout *layout, bool isLlm2);
    void addKeyUrlFieldsLlm1(QVBoxLayout *layout);
    void addKeyUrlFieldsLlm2(QVBoxLayout *layout);
    void addFilteringSection(QVBoxLayout *layout);
    void addAdvanced(QVBoxLayout *layout, bool isLlm2);
    // A text field of one tab value (an LLMTabValues member).
    QLineEdit *addTextField(QVBoxLayout *layout, const QString &label, bool isLlm2, LLMTabText value,
        bool secret, const QString &placeholder = {}, const QString &note = {},
        std::optional<LLMField> field = {});
    // Hands a value typed into a field of the body to the model. The field
    // shows it already: the body is not built again for it.
    void takeTyped(bool isLlm2, const std::function<void(LLMTabValues &)> &edit);
    // Keeps a field showing a tab value when the value changes elsewhere.
    void bind(QLineEdit *edit, bool isLlm2, LLMTabText value);
    QWidget *infoBox(const QString &title, const QStringList &lines, const QString &pageUrl);
    void showParamInfo(const QString &title, const QString &text);

    DovrelAIApp &m_app;
    bool m_isPostLoginSetup;
    LLMConfigModel *m_model;
    bool m_narrow = false;
    QString m_builtKey;
    bool m_takingTyped = false;
    QList<LLMFieldError> m_errors;

    QWidget *m_tabHeader = nullptr;
    QPushButton *m_tab1 = nullptr;
    QPushButton *m_tab2 = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    // Text fields bound to a value of the model, refreshed when it changes.
    QList<std::pair<QPointer<QLineEdit>, std::function<QString()>>> m_bound;
};
