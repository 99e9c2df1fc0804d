#pragma once

#include "content/tool_restriction.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The checklist of one step's tools: a search field, the tools by server with
// a per-server All/None, and, kept apart, the names the step lists that no
// server offers at the moment. Nothing reaches the step unless Apply is pressed.
class ToolSelectorContent : public QWidget
{
    Q_OBJECT
public:
    ToolSelectorContent(QList<ToolGroup> groups, QSet<QString> initialSelection, int stepIndex,
        QStringList unavailable, QColor accentColor, bool isSheet, QWidget *parent = nullptr);

    const QSet<QString> &current() const { return m_current; }
    QLineEdit *searchField() const { return m_search; }
    // The check box of a tool in the first group that shows it; null when hidden.
    QCheckBox *checkBoxFor(const QString &toolName) const;
    QPushButton *groupToggle(const QString &groupName) const { return m_groupToggles.value(groupName); }
    QPushButton *selectAllButton() const { return m_selectAll; }
    QPushButton *noneButton() const { return m_none; }
    QPushButton *applyButton() const { return m_apply; }
    QStringList visibleGroupNames() const;

Q_SIGNALS:
    void applied(const QSet<QString> &selection);

private:
    void rebuildList();
    void refreshChecks();
    void setChecked(const QString &name, bool checked);
    void addGroup(const QString &title, const QStringList &names,
        const QMap<QString, std::optional<QString>> &descriptions, const QString &toggleKey);

    QList<ToolGroup> m_groups;
    QStringList m_allNames;
    QStringList m_unavailable;
    QSet<QString> m_current;
    QColor m_accent;
    QString m_query;
    QLineEdit *m_search = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_list = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_none = nullptr;
    QPushButton *m_apply = nullptr;
    QHash<QString, QList<QCheckBox *>> m_boxes;
    QHash<QString, QPushButton *> m_groupToggles;
    QHash<QString, QStringList> m_groupVisibleNames;
};

// Opens the checklist for a step: a bottom sheet when compact, else a dialog.
// onCommit receives what the step stores; a dismissed checklist calls nothing.
void openToolChecklist(QWidget *anchor, const QList<ToolGroup> &groups,
    const ToolRestriction::Restriction &restriction, int stepIndex, bool compact,
    std::function<void(ToolRestriction::Restriction)> onCommit);

// The tools button of a step row: icon and tooltip follow the restriction.
class ToolsChecklistButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ToolsChecklistButton(QWidget *parent = nullptr);
    void setState(const ToolRestriction::Restriction &restriction, const QList<ToolGroup> &groups);
    ToolRestriction::IconState iconState() const { return m_state; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshIcon();
    ToolRestriction::IconState m_state = ToolRestriction::IconState::allTools;
};

// The stop-after-tool toggle of a step row.
class ToolStopButton : public QToolButton
{
    Q_OBJECT
public:
    explicit ToolStopButton(QWidget *parent = nullptr);
    void setValue(bool on);
    bool value() const { return m_on; }

Q_SIGNALS:
    void toggledByUser(bool on);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    bool m_on = false;
};
