#include "settings/RuleEditorView.h"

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
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    form->setContentsMargins(20, 20, 20, 12);
    form->setSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto label = [content](const QString& text) { return SettingsStyle::text(text, content); };

    m_name = lineField(content);
    m_name->setText(m_rule.name);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_rule.name = text; });
    form->addRow(label(QStringLiteral("Name")), m_name);

    m_enabled = new QCheckBox(QStringLiteral("Enabled"), content);
    m_enabled->setChecked(m_rule.enabled);
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { m_rule.enabled = on; });
    form->addRow(m_enabled);

    m_kind = new QComboBox(content);
    m_kind->addItem(QStringLiteral("Application"), int(RuleTrigger::Kind::application));
    m_kind->addItem(QStringLiteral("App category"), int(RuleTrigger::Kind::category));
    m_kind->setCurrentIndex(m_rule.trigger.kind == RuleTrigger::Kind::category ? 1 : 0);
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_rule.trigger.kind = RuleTrigger::Kind(m_kind->itemData(index).toInt());
        showTriggerFields();
    });
    form->addRow(label(QStringLiteral("Trigger type")), m_kind);

    m_applicationFields = new QWidget(content);
    auto* applicationForm = new QFormLayout(m_applicationFields);
    applicationForm->setContentsMargins(0, 0, 0, 0);
    applicationForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    applicationForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
    m_appNames = lineField(m_applicationFields);
    m_bundleIDs = lineField(m_applicationFields);
    m_domains = lineField(m_applicationFields);
    applicationForm->addRow(SettingsStyle::text(QStringLiteral("App names (comma separated)"), m_applicationFields),
                            m_appNames);
    applicationForm->addRow(
        SettingsStyle::text(QStringLiteral("App IDs (WM_CLASS, comma separated)"), m_applicationFields), m_bundleIDs);
    applicationForm->addRow(
        SettingsStyle::text(QStringLiteral("Domains in window title (comma separated)"), m_applicationFields),
        m_domains);
    form->addRow(m_applicationFields);

    m_categoryFields = new QWidget(content);
    auto* categoryForm = new QFormLayout(m_categoryFields);
    categoryForm->setContentsMargins(0, 0, 0, 0);
    m_category = new QComboBox(m_categoryFields);
    for (const auto& [category, name] : namedCases<AppCategory>())
        m_category->addItem(name, int(category));
    // The picker shows entertainment while the rule has no category; Save stores what it shows.
    m_category->setCurrentIndex(m_rule.trigger.category ? int(*m_rule.trigger.category) : 0);
    connect(m_category, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_rule.trigger.category = AppCategory(m_category->itemData(index).toInt()); });
    categoryForm->addRow(SettingsStyle::text(QStringLiteral("Category"), m_categoryFields), m_category);
    form->addRow(m_categoryFields);

    m_threshold = new QSpinBox(content);
    m_threshold->setRange(1, 720);
    m_threshold->setPrefix(QStringLiteral("Threshold: "));
    m_threshold->setSuffix(QStringLiteral(" min"));
    m_threshold->setValue(m_rule.trigger.thresholdMinutes);
    connect(m_threshold, &QSpinBox::valueChanged, this, [this](int value) { m_rule.trigger.thresholdMinutes = value; });
    form->addRow(m_threshold);

    m_cooldown = new QSpinBox(content);
    m_cooldown->setRange(0, 1440);
    m_cooldown->setPrefix(QStringLiteral("Cooldown: "));
    m_cooldown->setSuffix(QStringLiteral(" min"));
    m_cooldown->setValue(m_rule.cooldownMinutes);
    connect(m_cooldown, &QSpinBox::valueChanged, this, [this](int value) { m_rule.cooldownMinutes = value; });
    form->addRow(m_cooldown);

    m_style = new QComboBox(content);
    for (const auto& [style, name] : namedCases<InterventionStyle>())
        m_style->addItem(name, int(style));
    m_style->setCurrentIndex(m_style->findData(int(m_rule.responseStyle)));
    connect(m_style, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_rule.responseStyle = InterventionStyle(m_style->itemData(index).toInt()); });
    form->addRow(label(QStringLiteral("Style")), m_style);

    QLabel* quietTitle = SettingsStyle::headline(QStringLiteral("Stay quiet in modes"), content);
    form->addRow(quietTitle);
    for (CoachMode mode : CoachModes::allCases()) {
        auto* quiet = new QCheckBox(CoachModes::displayName(mode), content);
        quiet->setChecked(m_rule.excludedModes.contains(mode));
        connect(quiet, &QCheckBox::toggled, this, [this, mode](bool on) {
            if (on)
                m_rule.excludedModes.insert(mode);
            else
                m_rule.excludedModes.erase(mode);
        });
        form->addRow(quiet);
        m_quietModes.append(quiet);
    }
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 8, 20, 16);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    auto* saveButton = new QPushButton(QStringLiteral("Save"), this);
    cancelButton->setAutoDefault(false);
    saveButton->setAutoDefault(false);
    QFont bold = saveButton->font();
    bold.setWeight(QFont::DemiBold);
    saveButton->setFont(bold);
    // Prominent: filled with the accent.
    saveButton->setBackgroundRole(QPalette::Highlight);
    saveButton->setForegroundRole(QPalette::HighlightedText);
    saveButton->setAutoFillBackground(true);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    outer->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });

    fillTexts();
    showTriggerFields();
}

QStringList RuleEditorView::splitList(const QString& text)
{
    QStringList pieces;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = trimmedBlanks(piece);
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    }
    return pieces;
}

void RuleEditorView::fillTexts()
{
    m_appNames->setText(m_rule.trigger.applicationNames.join(QStringLiteral(", ")));
    m_bundleIDs->setText(m_rule.trigger.bundleIdentifiers.join(QStringLiteral(", ")));
    m_domains->setText(m_rule.trigger.domains.join(QStringLiteral(", ")));
}

void RuleEditorView::showTriggerFields()
{
    const bool category = m_rule.trigger.kind == RuleTrigger::Kind::category;
    m_applicationFields->setVisible(!category);
    m_categoryFields->setVisible(category);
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
    m_rule.trigger.applicationNames = splitList(m_appNames->text());
    m_rule.trigger.bundleIdentifiers = splitList(m_bundleIDs->text());
    m_rule.trigger.domains = splitList(m_domains->text());
    // A category rule stores the category its picker shows, also when the picker was never touched.
    if (m_rule.trigger.kind == RuleTrigger::Kind::category && !m_rule.trigger.category)
        m_rule.trigger.category = AppCategory(m_category->currentData().toInt());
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
    if (!m_finished) {
        m_finished = true;
        if (m_onCancel)
            m_onCancel();
    }
    QDialog::reject();
}
