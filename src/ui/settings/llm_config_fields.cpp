/*
 * Builds the pieces the tabs are put together from: text fields, the model choice, the price box,
 * the key and URL fields and the filtering section. Each builder reads the model's present state
 * and adds widgets to the layout it is given, so it can run afresh at every rebuild. Typed text
 * goes back through takeTyped(), which leaves the form standing; choices that alter the form go to
 * the model directly, and the change of state rebuilds it. Text fields are registered with bind()
 * to follow later changes, and messages of the last save are read from m_errors.
 */
#include "ui/settings/llm_config_dialog.h"
#include "core/task_start.h"
#include "core/material_colors.h"
#include "ui/settings/llm_config_look.h"

#include "account/palvaneai_auth_provider.h"
#include "account/palvaneai_plugin.h"
#include "app/dovrelai_app.h"
#include "chat/chat_service.h"
#include "core/app_localizations.h"
#include "core/platform/platform.h"
#include "core/platform/url_opener.h"
#include "llm/llm_service.h"
#include "plugins/plugin_manager.h"
#include "plugins/project_plugin.h"
#include "ui/widgets/model_picker_field.h"
#include "ui/widgets/notice_views.h"
#include "icons/app_icons.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace LLMConfigLook;

// Fields

QLineEdit *LLMConfigDialog::addTextField(QVBoxLayout *layout, const QString &label, bool isLlm2,
    LLMTabText value, bool secret, const QString &placeholder, const QString &noteText,
    std::optional<LLMField> field)
{
    // `value` is an accessor rather than a text: the same object reads the starting text here and
    // writes the typed one later, for LLM 1 or LLM 2 as `isLlm2` says.
    layout->addWidget(new QLabel(label));
    auto *row = new QHBoxLayout;
    auto *edit = new QLineEdit(value.in(m_model->tab(isLlm2)));
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(label);
    if (secret) {
        edit->setEchoMode(m_model->obscureKeys() ? QLineEdit::Password : QLineEdit::Normal);
        auto *eye = new QToolButton;
        AppIcons::setThemedIcon(eye,
            m_model->obscureKeys() ? QStringLiteral("filled/visibility")
                                   : QStringLiteral("filled/visibility_off"));
        eye->setAutoRaise(true);
        eye->setToolTip(m_model->obscureKeys() ? QStringLiteral("Show") : QStringLiteral("Hide"));
        // Only the model's flag is flipped. It is part of structureKey(), so the rebuild that
        // follows sets the echo mode, icon and tooltip of every secret field together.
        connect(
            eye, &QToolButton::clicked, this, [this] { m_model->setObscureKeys(!m_model->obscureKeys()); });
        row->addWidget(edit, 1);
        row->addWidget(eye);
        m_secrets.append({ edit, eye });
    } else {
        row->addWidget(edit, 1);
    }
    // textEdited is sent for typing only, not for setText(), so a value that refresh() writes into
    // the field does not come back as an edit.
    connect(edit, &QLineEdit::textEdited, this, [this, isLlm2, value](const QString &t) {
        takeTyped(isLlm2, [&](LLMTabValues &v) { value.in(v) = t; });
    });
    bind(edit, isLlm2, value);
    layout->addLayout(row);
    if (!noteText.isEmpty())
        layout->addWidget(note(noteText));
    // Callers that pass no field get no messages. Several errors for the same field each get a
    // label of their own.
    if (field) {
        for (const LLMFieldError &e : std::as_const(m_errors)) {
            if (e.field == *field) {
                QLabel *error = note(e.message, "fieldError");
                error->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red700.name()));
                layout->addWidget(error);
            }
        }
    }
    return edit;
}

QWidget *LLMConfigDialog::infoBox(const QString &title, const QStringList &lines, const QString &pageUrl)
{
    QFrame *box = panel(QStringLiteral("infoBox"));
    auto *l = new QVBoxLayout(box);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel;
    icon->setPixmap(AppIcons::named(
        QStringLiteral("outlined/info"), palette().color(QPalette::Highlight), 18, devicePixelRatioF()));
    // The title goes into rich text, so it is escaped: "A & B" becomes "A &amp; B", and a "<" is
    // shown instead of starting a tag.
    auto *t = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    // A notice is its own title, and may be long.
    t->setWordWrap(true);
    head->addWidget(icon, 0, Qt::AlignTop);
    head->addWidget(t, 1);
    l->addLayout(head);
    for (const QString &line : lines)
        l->addWidget(note(line));
    // Without a page there is no button. The address is copied into the handler, since the
    // parameter is gone by the time of a click.
    if (!pageUrl.isEmpty()) {
        auto *get = new QPushButton(localized(&AppLocalizations::getApiKey, QStringLiteral("Get API Key")));
        connect(
            get, &QPushButton::clicked, this, [pageUrl] { Platform::urlOpener().openUrl(QUrl(pageUrl)); });
        l->addWidget(get, 0, Qt::AlignLeft);
    }
    return box;
}

// Shows the model in one of three ways: read-only when the account locks it, a busy sign while the
// list loads, or the picker.
void LLMConfigDialog::addModelArea(QVBoxLayout *layout, bool isLlm2)
{
    LLMConfigModel &m = *m_model;
    const LLMTabValues &v = m.tab(isLlm2);
    const QString label = isLlm2 ? QStringLiteral("Model (type or select)")
                                 : localized(&AppLocalizations::modelSelectionHint,
                                     QStringLiteral("Model (type custom name or select from list)"));
    // The hint is long in German: it wraps rather than widen the form past
    // a narrow dialog.
    const auto caption = [&label] {
        auto *l = new QLabel(label);
        l->setWordWrap(true);
        return l;
    };
    // Tested before the loading state, so a locked model is shown even while a list is being
    // fetched. The lock concerns LLM 1 only.
    if (!isLlm2 && m.managedByAccount() && m.modelLocked()) {
        layout->addWidget(caption());
        auto *row = new QHBoxLayout;
        // Not bound, as the model name is part of structureKey(): a new one brings a new field.
        auto *shown = new QLineEdit(v.model);
        shown->setReadOnly(true);
        shown->setObjectName(QStringLiteral("llm1Model"));
        row->addWidget(shown, 1);
        row->addWidget(lockIcon(this));
        layout->addLayout(row);
        return;
    }
    // The loading flag is in structureKey() as well, so its end leads back here, this time with
    // the list.
    if (v.isLoadingModels) {
        layout->addWidget(busy());
        return;
    }
    layout->addWidget(caption());
    ModelPickerField::Spec spec;
    spec.editName = isLlm2 ? QStringLiteral("llm2Model") : QStringLiteral("llm1Model");
    spec.listName = isLlm2 ? QStringLiteral("llm2ModelMenu") : QStringLiteral("llm1ModelMenu");
    spec.accessibleName = label;
    spec.text = v.model;
    spec.models = v.availableModels;
    // Asked when the list opens: the base URL may have been typed since.
    spec.priceOf = [this, isLlm2](const QString &name) {
        const LLMTabValues &t = m_model->tab(isLlm2);
        // LLM 1 has a URL field for each provider, so the one of the current provider is looked
        // up; LLM 2's text comes straight from the model.
        const QString baseUrl = isLlm2 ? m_model->llm2UrlText() : t.urlField(t.provider);
        return LLMPriceText::menuPrice(t.provider, name, baseUrl, isLlm2);
    };
    spec.isMultimodal = [](const QString &name) { return looksMultimodal(name); };
    // The name is stored trimmed, so "abc " is kept as "abc". The field may still show the space,
    // because refresh() does not touch it while it has the focus.
    spec.edited = [this, isLlm2](const QString &t) {
        takeTyped(isLlm2, [&](LLMTabValues &v) { v.model = t.trimmed(); });
    };
    spec.chosen = [this, isLlm2](const QString &name, ModelPickerField::Source from) {
        // A pick from the list re-creates the field; a typed name is shown already.
        if (from == ModelPickerField::Source::List) {
            // Goes to editTab() directly, without the guard of takeTyped(). Raising the epoch
            // makes the key differ even when the model picked is the one already set, so the field
            // is built again in that case too.
            m_model->editTab(isLlm2, [&](LLMTabValues &v) {
                v.model = name;
                ++v.providerEpoch;
            });
        } else {
            // No epoch here: the guard keeps the field and its cursor in place.
            takeTyped(isLlm2, [&](LLMTabValues &v) { v.model = name; });
        }
    };
    spec.save = [this, isLlm2](const QString &text) {
        const QString name = text.trimmed();
        // When the model declines to save the name, nothing is shown.
        if (m_model->saveCustomModel(isLlm2, name))
            showNotice({ LLMConfigNotice::snack, {}, QStringLiteral("Saved custom model: ") + name });
    };
    auto *picker = new ModelPickerField(std::move(spec));
    // Bound like a plain text field, so a model set elsewhere appears in the picker without a
    // rebuild if the user is not in it.
    bind(picker->edit(), isLlm2, &LLMTabValues::model);
    layout->addWidget(picker);
    // Only the LLM 1 tab shows messages about the model.
    if (!isLlm2) {
        for (const LLMFieldError &e : std::as_const(m_errors)) {
            if (e.field == LLMField::model) {
                QLabel *error = note(e.message, "fieldError");
                error->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red700.name()));
                layout->addWidget(error);
            }
        }
    }
}

void LLMConfigDialog::addPriceBox(QVBoxLayout *layout, bool isLlm2)
{
    LLMConfigModel &m = *m_model;
    const LLMTabValues &v = m.tab(isLlm2);
    const QString baseUrl = isLlm2 ? m.llm2UrlText() : v.urlField(v.provider);
    const auto lines = LLMPriceText::box(v.provider, v.model, baseUrl, isLlm2, m.now());
    // No price text means no box at all, not an empty one. Otherwise the entries become one label
    // with a line each.
    if (!lines)
        return;
    QFrame *box = panel(QStringLiteral("priceBox"));
    auto *row = new QHBoxLayout(box);
    row->addWidget(new QLabel(QStringLiteral("$")));
    auto *texts = new QLabel(lines->join(QLatin1Char('\n')));
    texts->setObjectName(QStringLiteral("priceText"));
    row->addWidget(texts, 1);
    // The busy sign takes the button's place, so a second refresh cannot be started from here. The
    // state is in structureKey(), so the button returns with the rebuild at the end.
    if (m.isRefreshingPrices()) {
        row->addWidget(busy(4));
    } else {
        // This local name hides the dialog's refresh() for the rest of the block.
        auto *refresh = new QToolButton;
        AppIcons::setThemedIcon(refresh, QStringLiteral("filled/refresh"));
        refresh->setToolTip(QStringLiteral("Refresh live prices"));
        refresh->setFixedSize(28, 28);
        connect(refresh, &QToolButton::clicked, this,
            [this] { startTask(m_model->refreshPrices(), "Refresh prices"); });
        row->addWidget(refresh);
    }
    layout->addWidget(box);
}

void LLMConfigDialog::addKeyUrlFieldsLlm1(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    const LLMTabValues &v = m.llm1();
    // A managed account gets no editable key or URL fields. If the account brings no key either,
    // the section stays empty.
    if (m.managedByAccount()) {
        if (m.accountApiKey()) {
            layout->addWidget(new QLabel(QStringLiteral("API Key (managed)")));
            auto *row = new QHBoxLayout;
            // A fixed row of dots, not the key itself: the account's key is only checked for being
            // there, and the field tells nothing about its length.
            auto *shown = new QLineEdit(QStringLiteral("••••••••••••"));
            shown->setReadOnly(true);
            shown->setEchoMode(QLineEdit::Password);
            row->addWidget(shown, 1);
            row->addWidget(lockIcon(this));
            layout->addLayout(row);
            layout->addWidget(note(QStringLiteral("API key is configured by your PalvaneAI account")));
        }
        return;
    }
    const QString infoTitle
        = localized(&AppLocalizations::apiKeyInformation, QStringLiteral("API Key Information"));
    const ProviderForm &form = LLMProviders::info(v.provider).form;
    // The provider's form description decides which fields appear and in which order, so a
    // provider with other needs takes no branch here.
    for (const ProviderFormField &field : form.llm1Fields) {
        // Whatever is not a URL is treated as a key: it is stored through the key accessor and
        // drawn as a secret with the eye button.
        const bool isUrl = field.holds == ProviderFormField::Holds::url;
        // Only a field that can be refused shows a message of its own.
        std::optional<LLMField> shownError;
        if (!field.requiredError.isEmpty())
            shownError = LLMConfigModel::fieldOf(field.holds);
        addTextField(layout, field.label, false,
            isUrl ? LLMTabText::url(v.provider) : LLMTabText::key(v.provider), !isUrl, field.placeholder,
            field.note, shownError);
    }
    if (form.notes) {
        // Notes without a title of their own fall back to the general one.
        const QString title = form.notes->title.isEmpty() ? infoTitle : form.notes->title;
        layout->addWidget(infoBox(title, form.notes->lines, form.notes->pageUrl));
    }
}

void LLMConfigDialog::addFilteringSection(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    const QString title = QStringLiteral("2nd Stage LLM Tool Filtering");
    const QString subtitle = QStringLiteral("Filter 10–12 candidate tools down to 1–4 exact tools using LLM");
    QFrame *section = panel(QStringLiteral("filteringSection"));
    auto *sl = new QVBoxLayout(section);
    // Both kinds are handled as a QCheckBox, so the state and the connection below are written
    // once for either layout.
    QCheckBox *check = m_narrow ? new ToggleSwitch(title) : new QCheckBox(title);
    check->setObjectName(m_narrow ? QStringLiteral("filteringSwitch") : QStringLiteral("filteringCheckbox"));
    check->setChecked(m.enable2ndStageFiltering());
    // Connected after the state is set; the other way round, building the form would send the
    // starting state back to the model as a change.
    connect(check, &QCheckBox::toggled, this, [this](bool on) { m_model->setEnable2ndStageFiltering(on); });
    auto *combo = new QComboBox;
    combo->setObjectName(QStringLiteral("toolFilterSource"));
    const bool llm2Ok = m.llm2Selectable();
    combo->addItem(m_narrow ? QStringLiteral("LLM 1 (Primary Model)") : QStringLiteral("LLM 1 (Primary)"),
        int(LLMSlot::llm1));
    combo->addItem(llm2Ok
            ? (m_narrow ? QStringLiteral("LLM 2 (Secondary Model)") : QStringLiteral("LLM 2 (Secondary)"))
            : QStringLiteral("LLM 2 (Not configured)"),
        int(LLMSlot::llm2));
    if (!llm2Ok) {
        // Index 1 is LLM 2 because it was added second; the entry stays visible but cannot be
        // picked. A changed order of the items must be followed here.
        if (auto *items = qobject_cast<QStandardItemModel *>(combo->model()))
            items->item(1)->setEnabled(false);
    }
    // Looked up by the slot number stored with the item, not by its position. A source of LLM 2 is
    // shown as current even if its entry is disabled.
    combo->setCurrentIndex(combo->findData(int(m.toolFilterSource())));
    // `activated` is sent only for a choice by the user, so setting the index above does not write
    // to the model.
    connect(combo, &QComboBox::activated, this,
        [this, combo](int index) { m_model->setToolFilterSource(LLMSlot(combo->itemData(index).toInt())); });
    if (m_narrow) {
        sl->addWidget(check);
        sl->addWidget(note(subtitle));
        // The filter flag is in structureKey(), so toggling the check box rebuilds the section
        // with or without the choice of model.
        if (m.enable2ndStageFiltering()) {
            sl->addWidget(new QLabel(QStringLiteral("Tool Filter Model")));
            sl->addWidget(combo);
        } else {
            // The combo box was made before it was known to be needed. In no layout it has no
            // parent to delete it, so it is disposed of here.
            combo->deleteLater();
        }
    } else {
        auto *row = new QHBoxLayout;
        auto *texts = new QVBoxLayout;
        texts->addWidget(check);
        texts->addWidget(note(subtitle));
        // Texts and combo box share the row 3 to 2, about 300 and 200 px of 500.
        row->addLayout(texts, 3);
        if (m.enable2ndStageFiltering())
            row->addWidget(combo, 2);
        else
            combo->deleteLater();
        sl->addLayout(row);
    }
    // The source alone is not enough: with filtering off, LLM 2 may still be set as the source but
    // is not in use.
    if (m.enable2ndStageFiltering() && m.toolFilterSource() == LLMSlot::llm2) {
        QLabel *warn = note(QStringLiteral("⚠️ Note: If LLM 2 is a small local model, tool selection may "
                                           "be less accurate (use at your own risk)."));
        warn->setStyleSheet(QStringLiteral("color: %1;").arg(MaterialColors::red700.name()));
        sl->addWidget(warn);
    }
    layout->addWidget(section);
}

void LLMConfigDialog::showParamInfo(const QString &title, const QString &body)
{
    auto *box = new QDialog(this);
    // The box is a child of the dialog and would otherwise stay in memory until the dialog goes,
    // one more for each time it is opened.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    auto *l = new QVBoxLayout(box);
    l->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped())));
    QLabel *t = note(body);
    l->addWidget(t);
    auto *ok = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(ok, &QDialogButtonBox::accepted, box, &QDialog::accept);
    l->addWidget(ok);
    // open() returns at once, unlike exec(), so the box has to live on the heap and clean up after
    // itself.
    box->open();
}

void LLMConfigDialog::addKeyUrlFieldsLlm2(QVBoxLayout *layout)
{
    LLMConfigModel &m = *m_model;
    const LLMProvider provider = m.llm2().provider;
    // Both accessors are tied to the provider of this build, so typed text lands in that
    // provider's field. A change of provider alters the key and builds the fields anew.
    const LLMTabText key = LLMTabText::key(provider);
    const LLMTabText url = LLMTabText::url(provider);
    const QList<ProviderFormField> &fields = LLMProviders::info(provider).form.llm2Fields;
    // A provider that describes no fields for LLM 2 gets a single key field, and the loop below
    // has nothing to add.
    if (fields.isEmpty())
        addTextField(layout, QStringLiteral("API Key"), true, key, true);
    for (const ProviderFormField &field : fields) {
        const bool isUrl = field.holds == ProviderFormField::Holds::url;
        // No error field is passed, so unlike on the LLM 1 tab these fields show no messages from
        // a save.
        addTextField(layout, field.label, true, isUrl ? url : key, !isUrl, field.placeholder, field.note);
    }
}
