#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

// Every path of a long file list, with a search field. Choosing a row closes
// the dialog and then reports the path.
class AllFilesDialog final : public QDialog
{
    Q_OBJECT
public:
    AllFilesDialog(QStringList files, QWidget *parent);

    const QStringList &filteredFiles() const { return m_filteredFiles; }
    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QLabel *foundLine() const { return m_found; }
    // Windows narrower than this get a dialog that fills them.
    static constexpr int NarrowWidth = 600;
    // The dialog's place in a window of the given size.
    static QRect geometryIn(const QRect &window);

Q_SIGNALS:
    void fileSelected(const QString &path);

private:
    void _filterFiles(const QString &query);
    void choose(const QString &path);

    QStringList m_files;
    QStringList m_filteredFiles;
    QLineEdit *m_search;
    QLabel *m_found;
    QListWidget *m_list;
    QStackedWidget *m_stack;
};

// Opens the dialog over the window of parent; onFileSelected runs after it
// closed. It deletes itself on close.
AllFilesDialog *_showAllFilesDialog(
    QWidget *parent, const QStringList &files, std::function<void(const QString &)> onFileSelected);
