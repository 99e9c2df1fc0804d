#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

// The form of a model's advanced parameters: four number fields
// (temperature, max tokens, tool output size, token warning threshold), four
// sampling fields (Top K, Top P, seed, repeat penalty) and the six model
// flags. It knows no model: the caller gives the texts, the shown values
// and what to do with an edit (deciding which text it keeps).
class ModelParamsForm : public QWidget
{
    Q_OBJECT
public:
    struct NumberField {
        QString objectName;
        QString label;
        QString note; // below the field; empty for none
        QString placeholder;
        QString tooltip;
        QString text;
        std::function<void(const QString &)> edited;
    };
    // With an info text, the label stands beside the field and an info
    // button shows the text; else the label is above and help below.
    struct SamplingField {
        QString label;
        QString help;
        QString info;
        QString placeholder;
        QString text;
        std::function<void(const QString &)> edited;
    };
    struct Flag {
        bool checked = false;
        std::function<void(bool)> toggled;
    };
    // Regular: full-size captions and notes in the text colour, as in a
    // settings dialog. Compact: smaller captions, notes in the placeholder
    // colour and the two limits side by side, as in a dense editor.
    enum class Look { Regular, Compact };

    static constexpr int NumberCount = 4;
    static constexpr int SamplingCount = 4;
    static constexpr int FlagCount = 6;

    struct Spec {
        std::array<NumberField, NumberCount> numbers;
        std::array<SamplingField, SamplingCount> sampling;
        std::array<Flag, FlagCount> flags;
        // Shown only: nothing can be typed or toggled, no callback runs.
        bool readOnly = false;
        Look look = Look::Regular;
        // An info button was clicked: the field's label and its info text.
        std::function<void(const QString &title, const QString &text)> showInfo;
    };

    explicit ModelParamsForm(Spec spec, QWidget *parent = nullptr);

    // The flags' titles and subtitles, in the order of Spec::flags.
    static QString flagTitle(int index);
    static QString flagSubtitle(int index);

    QLineEdit *numberEdit(int index) const { return m_numbers.at(index); }
    QLineEdit *samplingEdit(int index) const { return m_sampling.at(index); }
    QCheckBox *flagCheck(int index) const { return m_flags.at(index); }

private:
    QLineEdit *lineEdit(const QString &text, const std::function<void(const QString &)> &edited);
    QWidget *captioned(const QString &caption, QLineEdit *edit, const QString &note);
    QWidget *inlineField(const SamplingField &field, QLineEdit *edit);
    QWidget *flagBlock(int index, const Flag &flag);
    QLabel *noteLabel(const QString &text, QWidget *parent) const;

    bool m_readOnly;
    Look m_look;
    std::function<void(const QString &, const QString &)> m_showInfo;
    std::array<QLineEdit *, NumberCount> m_numbers {};
    std::array<QLineEdit *, SamplingCount> m_sampling {};
    std::array<QCheckBox *, FlagCount> m_flags {};
};
