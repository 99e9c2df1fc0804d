/*
 * Builds a form of numeric fields, sampling fields and model flags from one Spec. The constructor
 * fills a two-column grid from top to bottom, with a running row counter placing each group below
 * the last. Helpers create each input and wrap it with its caption and note, while the constructor
 * and flagBlock keep the input pointers in member arrays by index. User changes leave through the
 * callbacks in the Spec, which are not connected when the form is read-only.
 */
#include "ui/widgets/model_params_form.h"

#include "icons/app_icons.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

struct FlagText {
    const char *objectName;
    const char *title;
    const char *subtitle;
};

// An entry's position is the flag's index, shared with spec.flags and m_flags, so reordering the
// entries here alone would put a title on another flag's check box.
const FlagText kFlags[ModelParamsForm::FlagCount] = {
    { "slmCheck", "Small Language Model (SLM)",
        "Use a shorter, directive system prompt that forces immediate tool calls. Recommended for "
        "local/small models (Ollama, Phi, Mistral-small, etc.)." },
    { "multimodalCheck", "Multi-Modal Model",
        "Enable multi-modal capabilities (vision, audio, etc.) if supported by the model." },
    { "thinkingCheck", "Thinking / Reasoning",
        "Enable reasoning tokens / hide internal reasoning (<think>...</think>) in responses for cleaner "
        "output." },
    { "nativeToolCallCheck", "Native Tool Call",
        "Use provider native tool calling API instead of prompt-based tool formatting." },
    { "safeToolCallCheck", "Safe Tool Call",
        "Validate and sanitize tool call arguments and schemas before invocation." },
    { "autoRecoveryCheck", "Tool Parameter Auto-Recovery",
        "Automatically repair missing or malformed tool arguments based on function schema." },
};

// Sampling fields are found by these names whatever their label says.
const char *const kSamplingNames[ModelParamsForm::SamplingCount]
    = { "topKField", "topPField", "seedField", "repeatPenaltyField" };

} // namespace

// The index goes straight into the table without a check, so it must lie between 0 and FlagCount -
// 1.
QString ModelParamsForm::flagTitle(int index) { return QString::fromUtf8(kFlags[index].title); }

QString ModelParamsForm::flagSubtitle(int index) { return QString::fromUtf8(kFlags[index].subtitle); }

// Moves just the showInfo callback out of spec; the body still reads its numbers, sampling and
// flags.
ModelParamsForm::ModelParamsForm(Spec spec, QWidget *parent)
    : QWidget(parent)
    , m_readOnly(spec.readOnly)
    , m_look(spec.look)
    , m_showInfo(std::move(spec.showInfo))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int row = 0;

    // Temperature beside Max Tokens; the two limits side by side when
    // compact, else one per row.
    for (int i = 0; i < NumberCount; ++i) {
        const NumberField &field = spec.numbers[i];
        QLineEdit *edit = lineEdit(field.text, field.edited);
        edit->setObjectName(field.objectName);
        edit->setPlaceholderText(field.placeholder);
        edit->setToolTip(field.tooltip);
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        m_numbers[i] = edit;
        QWidget *block = captioned(field.label, edit, field.note);
        // The first two share row 0. When compact, i = 2 and 3 land in row 1, columns 0 and 1;
        // otherwise they take rows 1 and 2 across both columns.
        if (i < 2 || m_look == Look::Compact)
            grid->addWidget(block, row + i / 2, i % 2, Qt::AlignTop);
        else
            grid->addWidget(block, row + i - 1, 0, 1, 2);
    }
    // Must match the rows used above: sampling starts at row 2 when compact, else at row 3.
    row += m_look == Look::Compact ? 2 : 3;

    for (int i = 0; i < SamplingCount; ++i) {
        const SamplingField &field = spec.sampling[i];
        QLineEdit *edit = lineEdit(field.text, field.edited);
        edit->setObjectName(QLatin1String(kSamplingNames[i]));
        edit->setAccessibleName(field.label);
        edit->setPlaceholderText(field.placeholder);
        m_sampling[i] = edit;
        // Info text selects the one-line layout with a button, where the help text is not shown.
        QWidget *block
            = field.info.isEmpty() ? captioned(field.label, edit, field.help) : inlineField(field, edit);
        // Top alignment keeps neighbouring captions level when one block has a longer note.
        grid->addWidget(block, row + i / 2, i % 2, Qt::AlignTop);
    }
    row += 2;

    for (int i = 0; i < FlagCount; ++i)
        grid->addWidget(flagBlock(i, spec.flags[i]), row++, 0, 1, 2);
}

// textEdited reports the user's typing but not setText, so filling a field from code does not call
// back. An empty callback is left unconnected, as calling it would throw.
QLineEdit *ModelParamsForm::lineEdit(const QString &text, const std::function<void(const QString &)> &edited)
{
    auto *edit = new QLineEdit(text, this);
    edit->setReadOnly(m_readOnly);
    if (!m_readOnly && edited)
        connect(edit, &QLineEdit::textEdited, this, edited);
    return edit;
}

QWidget *ModelParamsForm::captioned(const QString &caption, QLineEdit *edit, const QString &note)
{
    auto *block = new QWidget(this);
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 2, 0, 2);
    col->setSpacing(2);
    auto *label = new QLabel(caption, block);
    if (m_look == Look::Compact) {
        QFont f = label->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        label->setFont(f);
    }
    col->addWidget(label);
    // The edit was created as a child of the form; from here the block owns it.
    edit->setParent(block);
    col->addWidget(edit);
    if (!note.isEmpty())
        col->addWidget(noteLabel(note, block));
    return block;
}

QWidget *ModelParamsForm::inlineField(const SamplingField &field, QLineEdit *edit)
{
    auto *block = new QWidget(this);
    auto *row = new QHBoxLayout(block);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(new QLabel(field.label, block));
    edit->setParent(block);
    row->addWidget(edit, 1);
    auto *info = new QToolButton(block);
    AppIcons::setThemedIcon(info, QStringLiteral("outlined/info"));
    info->setIconSize(QSize(16, 16));
    // Title and body are copied because field belongs to the constructor's spec, which is gone by
    // the time of a click.
    connect(info, &QToolButton::clicked, this, [this, title = field.label, body = field.info] {
        if (m_showInfo)
            m_showInfo(title, body);
    });
    row->addWidget(info);
    return block;
}

QWidget *ModelParamsForm::flagBlock(int index, const Flag &flag)
{
    auto *block = new QWidget(this);
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *check = new QCheckBox(flagTitle(index), block);
    check->setObjectName(QLatin1String(kFlags[index].objectName));
    // Set before the connection below, so the initial state does not call toggled. Later
    // setChecked calls that change the state do.
    check->setChecked(flag.checked);
    // A check box has no read-only mode like a line edit's, so it is disabled instead.
    check->setEnabled(!m_readOnly);
    if (!m_readOnly && flag.toggled)
        connect(check, &QCheckBox::toggled, this, flag.toggled);
    m_flags[index] = check;
    col->addWidget(check);
    QLabel *subtitle = noteLabel(flagSubtitle(index), block);
    // Under the check's text, not under its box.
    subtitle->setContentsMargins(24, 0, 0, 4);
    col->addWidget(subtitle);
    return block;
}

QLabel *ModelParamsForm::noteLabel(const QString &text, QWidget *parent) const
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    if (m_look == Look::Compact) {
        QPalette p = label->palette();
        // QLabel draws its text in the WindowText colour, so replacing that role mutes the note.
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    return label;
}
