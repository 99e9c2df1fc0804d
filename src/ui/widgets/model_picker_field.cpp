/*
 * Lays out a line edit, a save button and, for a non-empty model list, a list button, and turns
 * what the user does with them into the callbacks kept in m_spec. Typing goes to edited, a
 * suggestion or a list entry to chosen with its Source, and the save button hands over the edit's
 * current text. Callbacks are tested before the call, so the caller may leave them empty. The list
 * menu is built anew at each opening and returned while it is still open.
 */
#include "ui/widgets/model_picker_field.h"

#include "core/material_colors.h"
#include "icons/app_icons.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <algorithm>

// spec is moved into m_spec, so the body and the lambdas read m_spec; the parameter has been moved
// from.
ModelPickerField::ModelPickerField(Spec spec, QWidget *parent)
    : QWidget(parent)
    , m_spec(std::move(spec))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    m_edit = new QLineEdit(m_spec.text, this);
    m_edit->setObjectName(m_spec.editName);
    m_edit->setAccessibleName(m_spec.accessibleName);
    m_completer = new QCompleter(m_spec.models, m_edit);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Matches anywhere in the name, so typing "large" also offers "my-Large-model".
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    if (m_spec.suggestionsMax.isValid())
        m_completer->popup()->setMaximumSize(m_spec.suggestionsMax);
    m_edit->setCompleter(m_completer);
    // textEdited is not emitted by setText, so a name set by showList reaches the caller as chosen
    // and not as edited too.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_spec.edited)
            m_spec.edited(text);
    });
    connect(
        m_completer, qOverload<const QString &>(&QCompleter::activated), this, [this](const QString &name) {
            if (m_spec.chosen)
                m_spec.chosen(name, Source::Suggestions);
        });
    row->addWidget(m_edit, 1);

    m_save = new QToolButton(this);
    m_save->setObjectName(m_spec.saveName);
    AppIcons::setThemedIcon(m_save, QStringLiteral("outlined/save"));
    m_save->setAutoRaise(m_spec.flatButtons);
    m_save->setToolTip(QStringLiteral("Save custom model"));
    connect(m_save, &QToolButton::clicked, this, [this] {
        if (m_spec.save)
            m_spec.save(m_edit->text());
    });
    row->addWidget(m_save);

    // Without models m_list stays null, which showList allows for.
    if (!m_spec.models.isEmpty()) {
        m_list = new QToolButton(this);
        m_list->setObjectName(m_spec.listName);
        AppIcons::setThemedIcon(m_list, QStringLiteral("filled/keyboard_arrow_down"));
        m_list->setAutoRaise(m_spec.flatButtons);
        connect(m_list, &QToolButton::clicked, this, [this] { showList(); });
        row->addWidget(m_list);
    }
}

// Works on its own copy, so m_spec.models keeps the order the suggestions use. "b", "A", "a"
// becomes "A", "a", "b".
QStringList ModelPickerField::sortedByName(QStringList models)
{
    std::stable_sort(models.begin(), models.end(),
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return models;
}

QMenu *ModelPickerField::showList()
{
    // Built when opened: the prices may depend on fields edited since.
    auto *menu = new QMenu(this);
    // The menu deletes itself once closed, so the returned pointer must not be kept beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_spec.listMax.isValid())
        menu->setMaximumSize(m_spec.listMax);
    for (const QString &name : sortedByName(m_spec.models)) {
        QString text = name;
        const QString price = m_spec.priceOf ? m_spec.priceOf(name) : QString();
        if (!price.isEmpty())
            text += priceSeparator() + price;
        QAction *entry = menu->addAction(text);
        if (m_spec.isMultimodal && m_spec.isMultimodal(name))
            entry->setIcon(AppIcons::namedIcon(QStringLiteral("filled/visibility"), MaterialColors::blue600));
        // name is captured by value because the menu outlives this loop. The entry's text won't
        // do, as a price may be appended to it.
        connect(entry, &QAction::triggered, this, [this, name] {
            // Set before chosen runs, so a callback reading the edit finds the new name.
            m_edit->setText(name);
            if (m_spec.chosen)
                m_spec.chosen(name, Source::List);
        });
    }
    QWidget *anchor = m_list ? static_cast<QWidget *>(m_list) : m_edit;
    // popup returns at once, unlike exec, so the caller gets an open menu. The point is the
    // anchor's bottom left corner.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    return menu;
}
