#pragma once

#include "records/skill_def.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <QCoro/QCoroTask>

class LLMService;
class MultiMCPManager;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;
class SkillDefApiService;

// The agent skills stored on the task server: a page to create, edit,
// delete, export and import them, or, in picker mode, the same list with
// Apply actions that hands one skill back.
class SkillsListScreen : public QWidget
{
    Q_OBJECT
public:
    // From this width on the list is a table; below it, cards.
    static constexpr int TableFrom = 700;

    SkillsListScreen(LLMService &llmService, MultiMCPManager &mcpManager, bool pickerMode,
        SkillDefApiService &api, QWidget *parent = nullptr);
    SkillsListScreen(
        LLMService &llmService, MultiMCPManager &mcpManager, bool pickerMode, QWidget *parent = nullptr);

    // Shows the picker over the window of parent and completes with the
    // chosen skill, or none when it was closed without a choice.
    static QCoro::Task<std::optional<SkillDef>> showPicker(
        QWidget *parent, LLMService *llmService, MultiMCPManager *mcpManager);
    static QCoro::Task<std::optional<SkillDef>> showPicker(
        QWidget *parent, LLMService *llmService, MultiMCPManager *mcpManager, SkillDefApiService *api);

    bool pickerMode() const { return m_pickerMode; }
    bool isLoading() const { return m_isLoading; }
    const QList<SkillDef> &skills() const { return m_skills; }
    bool showsTable() const;
    // The failure of the last load, empty when it succeeded.
    QString loadError() const { return m_loadError; }

public Q_SLOTS:
    void loadSkills();
    void addNewSkill();
    void importSkill();
    void editSkill(const SkillDef &skill);
    void deleteSkill(const SkillDef &skill);
    void exportSkill(const SkillDef &skill);
    void applySkill(const SkillDef &skill);

Q_SIGNALS:
    void skillApplied(const SkillDef &skill);
    void closeRequested();
    void loaded();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> runAdd();
    QCoro::Task<> runEdit(SkillDef skill);
    QCoro::Task<> runDelete(SkillDef skill);
    QCoro::Task<> runExport(SkillDef skill);
    QCoro::Task<> runImport();
    QCoro::Task<bool> store(SkillDef skill, QString alertTitle, QString failurePrefix);
    void rebuild();
    void buildTable();
    void buildCards();
    QWidget *actionButtons(const SkillDef &skill, QWidget *parent, bool compact);

    LLMService &m_llm;
    MultiMCPManager &m_mcp;
    SkillDefApiService &m_api;
    bool m_pickerMode = false;
    bool m_isLoading = true;
    QList<SkillDef> m_skills;
    int m_skipped = 0;
    QString m_loadError;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_errorPage = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_listPage = nullptr;
    QLabel *m_skippedNotice = nullptr;
    QTableWidget *m_table = nullptr;
    QScrollArea *m_cards = nullptr;
};
