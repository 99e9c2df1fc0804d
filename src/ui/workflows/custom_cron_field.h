#pragma once

#include "workflows/cron_schedule.h"

#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class AppLocalizations;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class CronPickerDialog;

// The read-only schedule field of the workflow editor: the cron text, a
// readable description below it, and a tap anywhere opens the picker. The
// text is read once when set; a text the picker cannot represent is kept and
// written back exactly as it was.
class CustomCronField : public QWidget
{
    Q_OBJECT
public:
    explicit CustomCronField(QWidget *parent = nullptr);

    QString cron() const { return m_text; }
    // Shows the text and reads the schedule from it; emits nothing.
    void setCron(const QString &text);
    void setLabel(const QString &label);

    const CronSchedule::Values &values() const { return m_values; }
    QString description() const;
    // Opens the picker on the field's values (window-modal, not awaited).
    void openPicker();
    // The picker while it is open.
    CronPickerDialog *picker() const { return m_picker; }

Q_SIGNALS:
    void cronChanged(const QString &text);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPicked(const CronSchedule::Values &values);
    void refresh();

    QString m_text;
    CronSchedule::Values m_values;
    QLabel *m_label = nullptr;
    QLineEdit *m_edit = nullptr;
    QLabel *m_description = nullptr;
    QPointer<CronPickerDialog> m_picker;
};

// The schedule picker: five collapsible kinds of schedule (and the custom
// text when the field holds one). It works on a copy; "Save" hands the copy
// over through picked() and accepts, anything else rejects and drops it.
class CronPickerDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int NarrowWidth = 600;

    explicit CronPickerDialog(const CronSchedule::Values &values, QWidget *parent = nullptr);

    const CronSchedule::Values &values() const { return m_values; }
    // The header button of a kind's section (Custom only when the field held
    // a custom text).
    QToolButton *sectionButton(CronSchedule::Kind kind) const { return m_headers.value(kind); }
    bool isSectionOpen(CronSchedule::Kind kind) const;
    // A drop-down by value name ("minuteInterval", "dayHour", ...).
    QComboBox *combo(const QString &name) const;
    QCheckBox *weekDayBox(int day) const { return m_weekBoxes.value(day); }
    QPushButton *saveButton() const { return m_save; }
    // Fits the dialog to its parent window: a box up to 500 wide on wide
    // windows, the whole window on narrow ones.
    void fitToWindow();

Q_SIGNALS:
    void picked(const CronSchedule::Values &values);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *addSection(CronSchedule::Kind kind, const QString &title);
    QHBoxLayout *buildTitleBar(const AppLocalizations &texts);
    QComboBox *addCombo(QWidget *row, const QString &name, const QList<int> &choices, bool twoDigits,
        int current, std::function<void(CronSchedule::Values &, int)> set);
    void setKind(CronSchedule::Kind kind);
    void refreshMarks();

    CronSchedule::Values m_values;
    QVBoxLayout *m_sections = nullptr;
    QMap<CronSchedule::Kind, QToolButton *> m_headers;
    QMap<CronSchedule::Kind, QWidget *> m_bodies;
    QMap<CronSchedule::Kind, QLabel *> m_marks;
    QMap<int, QCheckBox *> m_weekBoxes;
    QLabel *m_preview = nullptr;
    QPushButton *m_save = nullptr;
};
