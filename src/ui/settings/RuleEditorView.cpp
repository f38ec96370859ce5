/*
 * Builds the form for one rule and edits a private copy of it. Most controls write their value
 * into m_rule as soon as it changes; the three comma-separated lists are parsed only in save().
 * The fields of both trigger kinds exist from the start, and showTriggerFields() switches which
 * rows are seen, so the hidden ones keep what they hold. The dialog ends through save() or
 * reject(), and m_finished, shared by both, lets at most one of the two callbacks run, once.
 */
#include "settings/RuleEditorView.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "blocks/ControlText.h"
#include "blocks/ProminentButton.h"
#include "checkins/InterventionStyle.h"
#include "models/CoachMode.h"
#include "settings/SettingsStyle.h"

namespace {

template <typename E> QList<std::pair<E, QString>> namedCases()
{
    QList<std::pair<E, QString>> cases;
    for (const auto& [value, name] : Json::EnumTraits<E>::cases)
        cases.append({value, QString::fromLatin1(name)});
    return cases;
}

// Narrows the range from both ends and copies what is left: " a b\t" has size 5, start stops at 1
// and end at 4, giving "a b". Blanks alone leave start equal to end and give an empty string.
// Other whitespace, such as a line break, stays, unlike with QString::trimmed().
QString trimmedBlanks(const QString& piece)
{
    qsizetype start = 0;
    qsizetype end = piece.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(piece.at(start)))
        ++start;
    while (end > start && blank(piece.at(end - 1)))
        --end;
    return piece.mid(start, end - start);
}

QLineEdit* lineField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setClearButtonEnabled(false);
    return field;
}

// A label of the form's label column: one line, never wrapped.
QLabel* fieldLabel(const QString& text, QWidget* field, QWidget* parent)
{
    QLabel* label = SettingsStyle::text(text, parent);
    label->setWordWrap(false);
    label->setBuddy(field);
    return label;
}

// The returned block, not the field, is what the form gets as its row, so hiding that row takes
// the label along with the field.
QWidget* labelledAbove(const QString& text, QWidget* field, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    lines->addWidget(fieldLabel(text, field, block));
    field->setParent(block);
    lines->addWidget(field);
    return block;
}

// A stored value outside the usual range stays within reach (a confirmed proposal may carry up to a week), so the
// stepper shows exactly what Save stores.
QSpinBox* stepper(const QString& prefix, int minimum, int maximum, int value, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    // The range must be set before the value, since a spin box clamps to its current range, 0 to
    // 99 by default. With limits 1 and 720, a value of 30 keeps them as they are, while 10080
    // gives 1 to 10080.
    box->setRange(std::min(minimum, value), std::max(maximum, value));
    box->setPrefix(prefix);
    box->setSuffix(QStringLiteral(" min"));
    box->setValue(value);
    return box;
}

} // namespace

RuleEditorView::RuleEditorView(AccountabilityRule rule, std::function<void(const AccountabilityRule&)> onSave,
                               std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), m_rule(std::move(rule)), m_onSave(std::move(onSave)), m_onCancel(std::move(onCancel))
{
    setWindowTitle(QStringLiteral("Rule"));
    setFixedSize(480, 560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent here; setWidget() below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    // One form, so every field starts at the same edge whichever trigger kind is shown.
    m_form = new QFormLayout(content);
    m_form->setContentsMargins(20, 20, 20, 12);
    m_form->setSpacing(10);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setLabelAlignment(Qt::AlignLeading | Qt::AlignVCenter);

    m_name = lineField(content);
    m_name->setText(m_rule.name);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_rule.name = text; });
    m_form->addRow(fieldLabel(QStringLiteral("Name"), m_name, content), m_name);

    m_enabled = new QCheckBox(QStringLiteral("Enabled"), content);
    m_enabled->setChecked(m_rule.enabled);
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { m_rule.enabled = on; });
    m_form->addRow(QString(), m_enabled);

    m_kind = new QComboBox(content);
    m_kind->addItem(QStringLiteral("Application"), int(RuleTrigger::Kind::application));
    m_kind->addItem(QStringLiteral("App category"), int(RuleTrigger::Kind::category));
    m_kind->setCurrentIndex(m_rule.trigger.kind == RuleTrigger::Kind::category ? 1 : 0);
    // Connected after the starting index is set: the handler runs showTriggerFields(), which needs
    // rows that are only added further down.
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_rule.trigger.kind = RuleTrigger::Kind(m_kind->itemData(index).toInt());
        showTriggerFields();
    });
    m_form->addRow(fieldLabel(QStringLiteral("Trigger type"), m_kind, content), m_kind);

    // The three list labels are too long for the label column: each sits above its field.
    m_appNames = lineField(content);
    m_bundleIDs = lineField(content);
    m_domains = lineField(content);
    m_applicationFields = {
        labelledAbove(QStringLiteral("App names (comma separated)"), m_appNames, content),
        labelledAbove(QStringLiteral("App IDs (WM_CLASS, comma separated)"), m_bundleIDs, content),
        labelledAbove(QStringLiteral("Domains in window title (comma separated)"), m_domains, content),
    };
    for (QWidget* block : std::as_const(m_applicationFields))
        m_form->addRow(QString(), block);

    m_category = new QComboBox(content);
    // Rows follow the order of the enum's cases, and the starting index below is the enum value
    // itself, so the values have to count up from 0 in that order.
    for (const auto& [category, name] : namedCases<AppCategory>())
        m_category->addItem(name, int(category));
    // The picker shows entertainment while the rule has no category; Save stores what it shows.
    m_category->setCurrentIndex(m_rule.trigger.category ? int(*m_rule.trigger.category) : 0);
    // Runs only when the index changes, so with an untouched picker a missing category stays
    // missing until save().
    connect(m_category, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_rule.trigger.category = AppCategory(m_category->itemData(index).toInt()); });
    m_form->addRow(fieldLabel(QStringLiteral("Category"), m_category, content), m_category);

    m_threshold = stepper(QStringLiteral("Threshold: "), 1, 720, m_rule.trigger.thresholdMinutes, content);
    connect(m_threshold, &QSpinBox::valueChanged, this, [this](int value) { m_rule.trigger.thresholdMinutes = value; });
    m_form->addRow(QString(), m_threshold);

    m_cooldown = stepper(QStringLiteral("Cooldown: "), 0, 1440, m_rule.cooldownMinutes, content);
    connect(m_cooldown, &QSpinBox::valueChanged, this, [this](int value) { m_rule.cooldownMinutes = value; });
    m_form->addRow(QString(), m_cooldown);

    m_style = new QComboBox(content);
    for (const auto& [style, name] : namedCases<InterventionStyle>())
        m_style->addItem(name, int(style));
    // Looks the row up by its data, so this picker does not depend on how the styles are numbered.
    m_style->setCurrentIndex(m_style->findData(int(m_rule.responseStyle)));
    connect(m_style, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_rule.responseStyle = InterventionStyle(m_style->itemData(index).toInt()); });
    m_form->addRow(fieldLabel(QStringLiteral("Style"), m_style, content), m_style);

    QLabel* quietTitle = SettingsStyle::headline(QStringLiteral("Stay quiet in modes"), content);
    m_form->addRow(quietTitle);
    for (CoachMode mode : CoachModes::allCases()) {
        auto* quiet = new QCheckBox(ControlText::literal(CoachModes::displayName(mode)), content);
        quiet->setChecked(m_rule.excludedModes.contains(mode));
        // Ticked means the mode is in excludedModes. The mode is captured by value because the
        // loop variable is gone by the time the box is toggled.
        connect(quiet, &QCheckBox::toggled, this, [this, mode](bool on) {
            if (on)
                m_rule.excludedModes.insert(mode);
            else
                m_rule.excludedModes.erase(mode);
        });
        m_form->addRow(QString(), quiet);
        m_quietModes.append(quiet);
    }
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 8, 20, 16);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_saveButton = new ProminentButton(QStringLiteral("Save"), this);
    // Push buttons in a dialog are auto-default from the start; without these two calls, Enter in
    // a text field would press one of them.
    cancelButton->setAutoDefault(false);
    m_saveButton->setAutoDefault(false);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(m_saveButton);
    outer->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    fillTexts();
    showTriggerFields();
}

QStringList RuleEditorView::splitList(const QString& text)
{
    QStringList pieces;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // SkipEmptyParts drops only pieces of no length; a piece of blanks gets past it and is
        // dropped after trimming. "Mail, , Notes," yields "Mail" and "Notes".
        const QString trimmed = trimmedBlanks(piece);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    return pieces;
}

// Writes the lists in the form splitList() reads back, which holds as long as no entry has a comma
// of its own.
void RuleEditorView::fillTexts()
{
    m_appNames->setText(m_rule.trigger.applicationNames.join(QStringLiteral(", ")));
    m_bundleIDs->setText(m_rule.trigger.bundleIdentifiers.join(QStringLiteral(", ")));
    m_domains->setText(m_rule.trigger.domains.join(QStringLiteral(", ")));
}

void RuleEditorView::showTriggerFields()
{
    const bool category = m_rule.trigger.kind == RuleTrigger::Kind::category;
    // Whole rows are hidden, so the Category label goes with its picker.
    for (QWidget* block : std::as_const(m_applicationFields))
        m_form->setRowVisible(block, !category);
    m_form->setRowVisible(m_category, category);
}

void RuleEditorView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The texts are filled from the rule's lists each time the sheet appears, before the user types.
    fillTexts();
}

void RuleEditorView::save()
{
    if (m_finished)
        return;
    // All three lists are read whatever the trigger kind, so a category rule keeps its application
    // entries. Until here m_rule still holds the lists it came with.
    m_rule.trigger.applicationNames = splitList(m_appNames->text());
    m_rule.trigger.bundleIdentifiers = splitList(m_bundleIDs->text());
    m_rule.trigger.domains = splitList(m_domains->text());
    // A category rule stores the category its picker shows, also when the picker was never touched.
    if (m_rule.trigger.kind == RuleTrigger::Kind::category && !m_rule.trigger.category)
        m_rule.trigger.category = AppCategory(m_category->currentData().toInt());
    // Set before the callback, so a save() or reject() made from within it finds the edit finished
    // and reports nothing more.
    m_finished = true;
    const AccountabilityRule finished = m_rule;
    if (m_onSave)
        m_onSave(finished);
    accept();
}

void RuleEditorView::cancel()
{
    reject();
}

void RuleEditorView::reject()
{
    // After a save this skips onCancel and just closes the dialog.
    if (!m_finished) {
        m_finished = true;
        if (m_onCancel)
            m_onCancel();
    }
    QDialog::reject();
}
