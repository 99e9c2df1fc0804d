#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCompleter;
class QLineEdit;
class QMenu;
class QToolButton;

// A model name field: typed freely with suggestions from the model list, a
// button that saves the typed name as a custom model and, when the list is
// not empty, a button opening the whole list sorted by name, each entry with
// its price and an eye on models that take pictures. It knows no model: the
// caller gives the list, the price text and the picture test, and decides
// what an edit, a choice or a save does.
class ModelPickerField : public QWidget
{
    Q_OBJECT
public:
    // Where a chosen name came from.
    enum class Source { Suggestions, List };

    struct Spec {
        QString editName;
        QString saveName; // empty: no object name
        QString listName;
        QString accessibleName;
        QString text;
        // Suggestions are offered in this order; the list sorts them.
        QStringList models;
        // The price text after a list entry's name; empty for none.
        std::function<QString(const QString &name)> priceOf;
        std::function<bool(const QString &name)> isMultimodal;
        // Flat buttons, as in a dense editor; else framed ones.
        bool flatButtons = false;
        QSize suggestionsMax; // invalid: as large as the completer makes it
        QSize listMax { 550, 400 };
        // The edit's text as typed (untrimmed).
        std::function<void(const QString &text)> edited;
        // A name chosen from the suggestions or the list; it is in the edit already.
        std::function<void(const QString &name, Source from)> chosen;
        // The save button, with the edit's text as it stands (untrimmed).
        std::function<void(const QString &text)> save;
    };

    explicit ModelPickerField(Spec spec, QWidget *parent = nullptr);

    // The models sorted by name, case ignored; equal names keep their order.
    static QStringList sortedByName(QStringList models);
    // Separates a list entry's name from its price text.
    static QString priceSeparator() { return QStringLiteral("    "); }

    QLineEdit *edit() const { return m_edit; }
    QCompleter *completer() const { return m_completer; }
    QToolButton *saveButton() const { return m_save; }
    QToolButton *listButton() const { return m_list; } // null for an empty list

    // Opens the list below its button (the button's click does this).
    QMenu *showList();

private:
    Spec m_spec;
    QLineEdit *m_edit = nullptr;
    QCompleter *m_completer = nullptr;
    QToolButton *m_save = nullptr;
    QToolButton *m_list = nullptr;
};
