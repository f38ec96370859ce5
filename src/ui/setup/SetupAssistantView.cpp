/*
 * Shows the first-run steps one page at a time over a fixed navigation bar. The constructor builds
 * the pages once; setStep switches which is visible, and render brings their controls in line with
 * the coordinator's state. User choices are kept in m_roles and m_persona for an instant response
 * and sent to the coordinator through run; follow replaces them when the stored settings change.
 * While the permissions page is on screen, m_refreshLoop refreshes the coordinator, whose changed
 * signal leads back to render. render touches widgets of all pages, so it must not run before they
 * are built.
 */
#include "setup/SetupAssistantView.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <utility>

#include "blocks/ControlText.h"
#include "blocks/ProminentButton.h"
#include "coordinator/AppCoordinator.h"
#include "settings/MascotPreviewView.h"
#include "settings/SelectableCard.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsSymbolView.h"
#include "settings/SystemSettingsLauncher.h"
#include "setup/PermissionsRefreshLoop.h"
#include "theme/Theme.h"

namespace {

constexpr int symbolSide = 16;

// Takes the widget so that the green suits that widget's appearance. It is also handed to symbol
// views as a colour function, which is why it has this signature.
QColor successColor(const QWidget* widget)
{
    return ZezerEzudu::success().resolve(Theme::appearanceOf(widget));
}

// The scale multiplies the label's own point size, so titles grow with the user's font: 10 points
// at 1.45 give 14.5.
QLabel* title(const QString& text, double scale, QWidget* parent)
{
    QLabel* label = SettingsStyle::text(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

QLabel* stepTitle(const QString& text, QWidget* parent)
{
    return title(text, 1.45, parent);
}

// Also takes the label back from the secondary role a "not enabled" state gave it, which would keep it grey.
void paintGreen(QLabel* label)
{
    // Works on a copy of the label's palette, so its other colours stay. The green is a fixed
    // colour from here on and does not follow a theme change by itself: changeEvent has to bring
    // the labels back here.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, successColor(label));
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
}

// A group of rows on a rounded surface, with an optional title above it.
class GroupBox : public QWidget
{
public:
    // Callers add their layouts to rows() and give their widgets surface() as parent, so that the
    // content sits on the rounded box and not on the outer widget with the heading.
    GroupBox(const QString& heading, QWidget* parent) : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        if (!heading.isEmpty())
            column->addWidget(SettingsStyle::headline(heading, this));
        m_surface = new SettingsGroupBox(this);
        m_rows = new QVBoxLayout(m_surface);
        // The 4 points above the content come on top of the box's own inset.
        m_rows->setContentsMargins(12, 10 + 4, 12, 10);
        column->addWidget(m_surface);
    }

    QWidget* surface() const { return m_surface; }
    QVBoxLayout* rows() const { return m_rows; }

private:
    SettingsGroupBox* m_surface = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

// The row is created without a parent and belongs to the column once it is added, so callers need
// not delete it.
QHBoxLayout* iconRow(QVBoxLayout* column, int spacing)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    column->addLayout(row);
    return row;
}

// Hands the layout back through the column parameter and the widget as the result. The widget has
// no parent yet; the constructor gives it one when it collects the pages.
QWidget* page(QVBoxLayout*& column, int spacing)
{
    auto* widget = new QWidget;
    column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop);
    return widget;
}

const QString notGrantedSymbol = QStringLiteral("circle");
const QString grantedSymbol = QStringLiteral("checkmark.circle.fill");

} // namespace

// The environment is stored completed, so the rest of the class dereferences the clock, the
// scheduler and the settings launcher without checking for null.
SetupAssistantView::SetupAssistantView(AppCoordinator* coordinator, std::function<void()> onFinish,
                                       std::function<void()> onSkip, SetupAssistantEnvironment environment,
                                       QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator), m_onFinish(std::move(onFinish)), m_onSkip(std::move(onSkip)),
      m_environment(environment.completed())
{
    const AppSettings& snapshot = coordinator->state().settingsSnapshot;
    // Local copies of the two choices the user can make here. They are taken before the first
    // render, which ticks the role boxes and selects the persona card from them.
    m_roles = snapshot.roles;
    m_persona = snapshot.companionPersona;
    m_lastSnapshot = snapshot;

    // The window holds it at its size, or smaller where the screen is: the steps scroll, the bar stays.
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* steps = new QVBoxLayout(content);
    steps->setContentsMargins(24, 24, 24, 24);
    steps->setSpacing(0);
    // The order is the order of the steps: setStep and stepPage find a page at the step's number
    // less one. The build functions also fill the members that render reads, such as m_roleBoxes
    // and m_recapRoles, so none of them can be left out or put off.
    m_pages = {buildWelcome(), buildRoles(), buildPersona(), buildPermissions(), buildDone()};
    for (QWidget* stepWidget : std::as_const(m_pages)) {
        stepWidget->setParent(content);
        steps->addWidget(stepWidget);
    }
    // Takes up the height left under a short step, so its content stays at the top of the scroll
    // area.
    steps->addStretch(1);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    column->addWidget(Theme::divider(this));
    column->addWidget(buildNavBar());

    // The refresh function holds the coordinator rather than this view, so a refresh still under
    // way does not reach into the view. The coordinator has to outlive it.
    AppCoordinator* owner = m_coordinator;
    m_refreshLoop =
        new PermissionsRefreshLoop([owner] { return owner->refresh(owner->context().now()); }, *m_environment.scheduler,
                                   m_environment.permissionsRefreshInterval, this);

    CoordinatorState& state = m_coordinator->state();
    connect(&state, &CoordinatorState::settingsSnapshotChanged, this, [this](const AppSettings& settings) {
        // Compared as a whole with the last snapshot seen. When nothing differs, follow is
        // skipped, so a choice just made here and not yet stored is not overwritten by the old
        // value. The accent is checked either way.
        const bool differs = !m_lastSnapshot || !(*m_lastSnapshot == settings);
        m_lastSnapshot = settings;
        if (differs)
            follow(settings);
        applyAccent();
    });
    connect(&state, &CoordinatorState::changed, this, [this] { render(); });
    // These come last because they need finished widgets: applyAccent recolours m_skip, and
    // setStep shows the first page, renders every page and uses m_refreshLoop.
    applyAccent();
    setStep(Step::welcome);
}

SetupAssistantView::~SetupAssistantView() = default;

QWidget* SetupAssistantView::buildWelcome()
{
    QVBoxLayout* column = nullptr;
    QWidget* welcome = page(column, 20);
    const AppSettings& snapshot = m_coordinator->state().settingsSnapshot;
    column->addSpacing(24);
    // Starts from the mascot in the stored settings; render passes later changes on, so the
    // preview follows a mascot chosen elsewhere while the assistant is open.
    m_preview = new MascotPreviewView(snapshot.mascot, snapshot.mascotColorScheme, m_environment.motion,
                                      *m_environment.animationClock, welcome);
    auto* previewRow = new QHBoxLayout;
    previewRow->addStretch(1);
    previewRow->addWidget(m_preview);
    previewRow->addStretch(1);
    column->addLayout(previewRow);
    column->addWidget(title(QStringLiteral("Welcome to Quillmere"), 1.8, welcome));
    column->addWidget(
        SettingsStyle::secondaryText(QStringLiteral("A private companion that lives on this computer."), welcome));

    auto* points = new QVBoxLayout;
    points->setSpacing(10);
    QHBoxLayout* vision = iconRow(points, 8);
    vision->addWidget(
        new SettingsSymbolView(QStringLiteral("camera.viewfinder"), symbolSide, SettingsStyle::accent, welcome), 0,
        Qt::AlignTop);
    QLabel* visionText = SettingsStyle::text(QStringLiteral("No system permission is needed for screen vision here — "
                                                            "it is used only when you explicitly ask Tobbin to look."),
                                             welcome);
    QFont callout = visionText->font();
    callout.setPointSizeF(callout.pointSizeF() * 0.95);
    visionText->setFont(callout);
    vision->addWidget(visionText, 1);
    column->addLayout(points);
    column->addWidget(SettingsStyle::callout(
        QStringLiteral("All memory stays on this computer as plain JSON. The only thing that ever leaves the device "
                       "is what you send to Quillmere cloud when you chat."),
        welcome));
    return welcome;
}

QWidget* SetupAssistantView::buildRoles()
{
    QVBoxLayout* column = nullptr;
    QWidget* rolesPage = page(column, 16);
    column->addWidget(stepTitle(QStringLiteral("Choose your companion's jobs"), rolesPage));
    column->addWidget(SettingsStyle::secondaryText(
        QStringLiteral("Turn on any combination — both, one, or neither. You can change this later in Settings."),
        rolesPage));
    // The boxes are appended in the order of allCases, and render pairs them with the roles by
    // index. A box added out of that order, or skipped, would show another role's state.
    for (AssistantRole role : AssistantRoles::allCases()) {
        auto* item = new QWidget(rolesPage);
        auto* lines = new QVBoxLayout(item);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        auto* box = new QCheckBox(ControlText::literal(AssistantRoles::displayName(role)), item);
        QFont headline = box->font();
        headline.setWeight(QFont::DemiBold);
        box->setFont(headline);
        box->setProperty("role", AssistantRoles::rawValue(role));
        // A click writes the box's new value; the box shows it at once.
        connect(box, &QCheckBox::clicked, this, [this, role](bool on) { setRole(role, on); });
        lines->addWidget(box);
        // The left margin is taken from the style's own box width and label spacing, so the
        // tagline lines up with the headline under whatever style is in use.
        QLabel* tagline = SettingsStyle::callout(AssistantRoles::tagline(role), item);
        // Under the headline, past the box.
        tagline->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                                        box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box),
                                    0, 0, 0);
        lines->addWidget(tagline);
        column->addWidget(item);
        m_roleBoxes.append(box);
    }
    return rolesPage;
}

QWidget* SetupAssistantView::buildPersona()
{
    QVBoxLayout* column = nullptr;
    QWidget* personaPage = page(column, 16);
    column->addWidget(stepTitle(QStringLiteral("Choose your companion's personality"), personaPage));
    column->addWidget(SettingsStyle::secondaryText(
        QStringLiteral("This is how it talks, not what it does — the jobs above stay the same either way. You can "
                       "change it later in Settings, and it never affects what's remembered."),
        personaPage));
    // Same rule as for the role boxes: the cards stand in the order of allCases for render. They
    // are all created unselected, and the first render marks the current persona.
    for (CompanionPersona persona : CompanionPersonas::allCases()) {
        auto* card = new SelectableCard(
            false, CompanionPersonas::displayName(persona), CompanionPersonas::tagline(persona),
            CompanionPersonas::sampleLine(persona), [this, persona] { choosePersona(persona); }, personaPage);
        column->addWidget(card);
        m_personaCards.append(card);
    }
    return personaPage;
}

QWidget* SetupAssistantView::buildPermissions()
{
    QVBoxLayout* column = nullptr;
    QWidget* permissionsPage = page(column, 16);
    column->addWidget(stepTitle(QStringLiteral("Permissions"), permissionsPage));
    column->addWidget(SettingsStyle::secondaryText(
        QStringLiteral("Screen Recording enables a fresh screenshot when you choose \"Look at my screen\" — never "
                       "periodic, never saved to disk — plus continuous capture of the meeting window and its audio, "
                       "but only while a meeting recording you explicitly started is running. Calendar and Reminders "
                       "are optional read-only syncs."),
        permissionsPage));
    column->addWidget(SettingsStyle::callout(
        QStringLiteral("Under X11 there is no toggle to flip: screen capture works wherever the app can read the "
                       "display. Everything else — app-activity awareness, chat, memory — needs no permission at all. "
                       "App-activity awareness means Quillmere notices which apps you use (app names only, never "
                       "what's in them) to power check-ins; with the accountability role off, that stays hidden from "
                       "the assistant too."),
        permissionsPage));

    auto* screen = new GroupBox(QString(), permissionsPage);
    QHBoxLayout* screenRow = iconRow(screen->rows(), 10);
    // The symbol and the empty status text are placeholders until render fills them from
    // state.screenCaptureGranted, which happens before the constructor returns.
    m_screenSymbol = new SettingsSymbolView(notGrantedSymbol, symbolSide, SettingsStyle::secondary, screen->surface());
    m_screenStatus = SettingsStyle::text(QString(), screen->surface());
    m_screenStatus->setWordWrap(false);
    m_enableScreen = new ProminentButton(QStringLiteral("Enable Screen Recording"), screen->surface());
    m_openSettings = new QPushButton(QStringLiteral("Open Desktop Settings"), screen->surface());
    screenRow->addWidget(m_screenSymbol);
    screenRow->addWidget(m_screenStatus);
    screenRow->addStretch(1);
    screenRow->addWidget(m_enableScreen);
    screenRow->addWidget(m_openSettings);
    // The click only starts the request. The row changes when the coordinator's state does,
    // through the changed signal and render, so nothing is assumed here about the answer.
    connect(m_enableScreen, &QPushButton::clicked, this,
            [this] { run([](AppCoordinator* owner) { return owner->requestScreenCapturePermission(); }); });
    // The session's desktop settings where the launcher finds them; elsewhere one line under the row says what to do.
    m_settingsNote = SettingsStyle::caption(QString(), screen->surface());
    m_settingsNote->hide();
    screen->rows()->addWidget(m_settingsNote);
    // At once, with no task and no refresh.
    connect(m_openSettings, &QPushButton::clicked, this, [this] {
        // An empty text means the settings were started, and it also hides the line a previous
        // click may have left. Any other text is shown in full under the row.
        const QString note = m_environment.systemSettings->open(SystemSettingsTopic::screenCapture);
        m_settingsNote->setText(note);
        m_settingsNote->setVisible(!note.isEmpty());
    });
    column->addWidget(screen);

    auto* optional = new GroupBox(QStringLiteral("Optional (read-only)"), permissionsPage);
    optional->rows()->setSpacing(8);
    // Calendar first, then Reminders: render's access array uses the same order to match the
    // symbols and buttons collected below.
    const QStringList names = {QStringLiteral("Calendar"), QStringLiteral("Reminders")};
    for (qsizetype i = 0; i < names.size(); ++i) {
        QHBoxLayout* row = iconRow(optional->rows(), 10);
        auto* symbol =
            new SettingsSymbolView(notGrantedSymbol, symbolSide, SettingsStyle::secondary, optional->surface());
        QLabel* label = SettingsStyle::text(names.at(i), optional->surface());
        label->setWordWrap(false);
        auto* request = new QPushButton(QStringLiteral("Request"), optional->surface());
        row->addWidget(symbol);
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(request);
        // Copied into a bool because the click comes long after the loop has ended; the first row
        // asks for the calendar, the second for reminders.
        const bool events = i == 0;
        connect(request, &QPushButton::clicked, this, [this, events] {
            run([events](AppCoordinator* owner) {
                return events ? owner->requestCalendarAccess() : owner->requestRemindersAccess();
            });
        });
        m_accessSymbols.append(symbol);
        m_requestButtons.append(request);
    }
    column->addWidget(optional);
    column->addWidget(SettingsStyle::caption(QStringLiteral("You can enable these later — chat works without them."),
                                             permissionsPage));
    return permissionsPage;
}

QWidget* SetupAssistantView::buildDone()
{
    QVBoxLayout* column = nullptr;
    QWidget* donePage = page(column, 16);
    QHBoxLayout* heading = iconRow(column, 8);
    heading->addWidget(new SettingsSymbolView(grantedSymbol, 22, successColor, donePage));
    QLabel* doneTitle = stepTitle(QStringLiteral("You're all set"), donePage);
    // changeEvent finds the label by this name to give it the green of a new theme. Renaming it
    // here alone would leave the old green in place.
    doneTitle->setObjectName(QStringLiteral("doneTitle"));
    paintGreen(doneTitle);
    heading->addWidget(doneTitle, 1);

    auto* recap = new GroupBox(QStringLiteral("Your setup"), donePage);
    recap->rows()->setSpacing(8);
    // Adds a row and returns its right-hand label, still empty. The three labels are kept as
    // members because render writes the recap into them.
    const auto labelled = [recap](const QString& name) {
        QHBoxLayout* row = iconRow(recap->rows(), 12);
        QLabel* label = SettingsStyle::text(name, recap->surface());
        label->setWordWrap(false);
        QLabel* value = SettingsStyle::secondaryText(QString(), recap->surface());
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label, 0, Qt::AlignTop);
        row->addWidget(value, 1);
        return value;
    };
    m_recapRoles = labelled(QStringLiteral("Roles"));
    m_recapPersona = labelled(QStringLiteral("Personality"));
    m_recapScreen = labelled(QStringLiteral("Screen vision"));
    column->addWidget(recap);

    auto* shortcuts = new GroupBox(QStringLiteral("Handy shortcuts"), donePage);
    shortcuts->rows()->setSpacing(6);
    const auto shortcut = [shortcuts](const QString& symbol, const QString& text) {
        QHBoxLayout* row = iconRow(shortcuts->rows(), 8);
        row->addWidget(new SettingsSymbolView(symbol, symbolSide, SettingsStyle::secondary, shortcuts->surface()));
        QLabel* line = SettingsStyle::text(text, shortcuts->surface());
        QFont callout = line->font();
        callout.setPointSizeF(callout.pointSizeF() * 0.95);
        line->setFont(callout);
        row->addWidget(line, 1);
    };
    // The keys the program grabs for itself; the assistant adds none.
    shortcut(QStringLiteral("keyboard"), QStringLiteral("Ctrl+Shift+K — chat with Tobbin"));
    shortcut(QStringLiteral("camera.viewfinder"), QStringLiteral("Ctrl+Shift+L — look at my screen"));
    column->addWidget(shortcuts);
    column->addWidget(SettingsStyle::callout(
        QStringLiteral("The buddy lives in your system tray and on your desktop. Click it any time to talk."),
        donePage));
    return donePage;
}

// The bar lies outside the scroll area, so it stays in view however long a step is. The texts of
// the counter and the primary button are left empty here and set by renderNavigation for each
// step.
QWidget* SetupAssistantView::buildNavBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    m_skip = new QPushButton(QStringLiteral("Skip setup"), bar);
    m_skip->setFlat(true);
    m_skip->setCursor(Qt::PointingHandCursor);
    m_back = new QPushButton(QStringLiteral("Back"), bar);
    m_counter = SettingsStyle::caption(QString(), bar);
    m_counter->setWordWrap(false);
    m_primary = new ProminentButton(QString(), bar);
    row->addWidget(m_skip);
    row->addWidget(m_back);
    row->addStretch(1);
    row->addWidget(m_counter);
    row->addWidget(m_primary);
    connect(m_skip, &QPushButton::clicked, this, [this] { skip(); });
    connect(m_back, &QPushButton::clicked, this, [this] { goBack(); });
    connect(m_primary, &QPushButton::clicked, this, [this] { goForward(); });
    return bar;
}

// Steps are numbered from 1 and pages from 0. value, unlike at, gives a null pointer for a number
// outside the list, so callers have to allow for null.
QWidget* SetupAssistantView::stepPage(Step step) const
{
    return m_pages.value(int(step) - 1);
}

// Nothing for the first and last step, which hides the counter there. The others show their own
// number, with the welcome step counted: the second page reads "Step 2", followed by stepCount as
// the total.
std::optional<QString> SetupAssistantView::counterText(Step step)
{
    if (step == Step::welcome || step == Step::done)
        return std::nullopt;
    return QStringLiteral("Step %1 of %2").arg(int(step)).arg(stepCount);
}

// Goes through allCases rather than the set, so the names come in the same order as the boxes on
// the roles page. An empty set gets a text of its own instead of a blank line.
QString SetupAssistantView::rolesRecap(const std::set<AssistantRole>& roles)
{
    QStringList kept;
    for (AssistantRole role : AssistantRoles::allCases()) {
        if (roles.contains(role))
            kept.append(AssistantRoles::displayName(role));
    }
    return kept.isEmpty() ? QStringLiteral("None — plain companion") : kept.join(QStringLiteral(" + "));
}

void SetupAssistantView::goBack()
{
    // Guards the lower end: one step less than welcome would have no page, and every page would be
    // hidden.
    if (m_step != Step::welcome)
        setStep(Step(int(m_step) - 1));
}

void SetupAssistantView::goForward()
{
    // The last step has no successor, so the same button finishes the assistant there instead of
    // moving on.
    if (m_step == Step::done)
        finish();
    else
        setStep(Step(int(m_step) + 1));
}

// Skipping also marks onboarding as complete, just as finishing does; the two differ in the
// callback. It is passed along with the work and not called from the click, and it may be empty.
void SetupAssistantView::skip()
{
    run([](AppCoordinator* owner) { return owner->markOnboardingComplete(); },
        [this] {
            if (m_onSkip)
                m_onSkip();
        });
}

void SetupAssistantView::finish()
{
    run([](AppCoordinator* owner) { return owner->markOnboardingComplete(); },
        [this] {
            if (m_onFinish)
                m_onFinish();
        });
}

// Changes the local set and renders before anything is stored, so the box answers at once. The
// recap on the last page reads the stored snapshot instead and follows when the coordinator has
// taken the change.
void SetupAssistantView::setRole(AssistantRole role, bool on)
{
    if (on)
        m_roles.insert(role);
    else
        m_roles.erase(role);
    render();
    // Only this role changes in the stored set: a role switched elsewhere since stays as it was.
    run([role, on](AppCoordinator* owner) {
        return owner->updateSettings([role, on](AppSettings& settings) {
            if (on)
                settings.roles.insert(role);
            else
                settings.roles.erase(role);
        });
    });
}

// Selects the card locally first, as setRole does for a box. Rendering also clears the card chosen
// before, since render sets the selection of every card.
void SetupAssistantView::choosePersona(CompanionPersona persona)
{
    m_persona = persona;
    render();
    run([persona](AppCoordinator* owner) {
        return owner->updateSettings([persona](AppSettings& settings) { settings.companionPersona = persona; });
    });
}

// The one place that changes m_step. It is set first because the navigation bar and the refresh
// loop below are both worked out from it.
void SetupAssistantView::setStep(Step step)
{
    m_step = step;
    for (qsizetype i = 0; i < m_pages.size(); ++i)
        m_pages.at(i)->setVisible(i == int(step) - 1);
    // All steps share one scroll area, so without this a new step would open at the position the
    // last one was left at.
    m_scroll->verticalScrollBar()->setValue(0);
    renderNavigation();
    render();
    updatePermissionsRefresh();
}

// Sets the bar from m_step alone: skip shows on the first step, back on the steps between the
// first and the last. The primary button is shown on every step and changes only its text.
void SetupAssistantView::renderNavigation()
{
    m_skip->setVisible(m_step == Step::welcome);
    m_back->setVisible(m_step != Step::welcome && m_step != Step::done);
    const std::optional<QString> counter = counterText(m_step);
    m_counter->setVisible(counter.has_value());
    m_counter->setText(counter.value_or(QString()));
    switch (m_step) {
    case Step::welcome:
        m_primary->setText(QStringLiteral("Get started"));
        break;
    case Step::done:
        m_primary->setText(QStringLiteral("Start chatting"));
        break;
    default:
        m_primary->setText(QStringLiteral("Continue"));
        break;
    }
    // The texts differ in length, so the layout is told to ask the button for its size again.
    m_primary->updateGeometry();
}

// Takes the stored values over, replacing both local choices. The constructor's handler calls it
// only for settings that differ from the last ones seen.
void SetupAssistantView::follow(const AppSettings& snapshot)
{
    m_roles = snapshot.roles;
    m_persona = snapshot.companionPersona;
    render();
}

// Brings every page up to date, hidden ones too, so a step is right the moment it is shown. It can
// be called at any time after construction and starts no coordinator work. The boxes and cards
// come from the local choices; permissions, mascot and recap come from the coordinator's state.
void SetupAssistantView::render()
{
    const CoordinatorState& state = m_coordinator->state();
    const AppSettings& snapshot = state.settingsSnapshot;
    m_preview->setMascot(snapshot.mascot, snapshot.mascotColorScheme);

    const QList<AssistantRole> allRoles = AssistantRoles::allCases();
    // setChecked does not emit clicked, the signal buildRoles listens to, so updating a box here
    // does not write the role back to the settings.
    for (qsizetype i = 0; i < allRoles.size(); ++i)
        m_roleBoxes.at(i)->setChecked(m_roles.contains(allRoles.at(i)));
    const QList<CompanionPersona> personas = CompanionPersonas::allCases();
    for (qsizetype i = 0; i < personas.size(); ++i)
        m_personaCards.at(i)->setSelected(personas.at(i) == m_persona);

    const bool screenGranted = state.screenCaptureGranted;
    m_screenStatus->setText(screenGranted ? QStringLiteral("Enabled") : QStringLiteral("Not enabled yet"));
    if (screenGranted) {
        m_screenSymbol->setSymbol(grantedSymbol);
        m_screenSymbol->setColor(successColor);
        paintGreen(m_screenStatus);
    } else {
        m_screenSymbol->setSymbol(notGrantedSymbol);
        m_screenSymbol->setColor(SettingsStyle::secondary);
        // The green set by paintGreen is the label's own palette and would stay, so it is dropped
        // before the label gets its secondary role.
        m_screenStatus->setPalette(QPalette());
        SettingsStyle::makeSecondary(m_screenStatus);
    }
    // With the permission granted there is nothing left to request, so this button goes; the one
    // that opens the desktop's settings stays.
    m_enableScreen->setVisible(!screenGranted);

    // In the order of the rows in buildPermissions, calendar then reminders. The loop runs over
    // m_accessSymbols, so a third row there needs a third entry here, or the index would pass the
    // end of the array.
    const PermissionState access[] = {state.calendarPermission, state.remindersPermission};
    for (qsizetype i = 0; i < m_accessSymbols.size(); ++i) {
        const bool granted = access[i] == PermissionState::granted;
        m_accessSymbols.at(i)->setSymbol(granted ? grantedSymbol : notGrantedSymbol);
        m_accessSymbols.at(i)->setColor(granted ? SettingsSymbolView::ColorOf(successColor) : SettingsStyle::secondary);
        m_requestButtons.at(i)->setVisible(!granted);
    }

    // The recap shows what is stored, not the local choices, so for a moment after a click it can
    // still show the old value.
    m_recapRoles->setText(rolesRecap(snapshot.roles));
    m_recapPersona->setText(CompanionPersonas::displayName(snapshot.companionPersona));
    m_recapScreen->setText(screenGranted ? QStringLiteral("Enabled")
                                         : QStringLiteral("Not enabled — you can turn it on later in Settings"));
}

void SetupAssistantView::applyAccent()
{
    const AccentChoice accent = AccentChoices::forID(m_coordinator->state().settingsSnapshot.accentChoice);
    // The accent last applied is kept as a dynamic property. It is invalid before the first call,
    // so that call goes through; later ones with the same accent stop here and spare the
    // restyling.
    const QVariant shown = property("quillmereAccentShown");
    if (shown.isValid() && shown.toInt() == int(accent))
        return;
    setProperty("quillmereAccentShown", int(accent));
    Theme::setAccent(this, accent);
    retint();
}

void SetupAssistantView::retint()
{
    // Setting palettes below can raise PaletteChange on this widget, and changeEvent answers that
    // with retint. The flag breaks the circle and must be cleared again before returning, or later
    // theme changes would be ignored.
    m_tinting = true;
    SettingsStyle::tint(this);
    // The borderless skip in the secondary colour.
    QPalette skipPalette = m_skip->palette();
    skipPalette.setColor(QPalette::ButtonText, SettingsStyle::secondary(m_skip));
    m_skip->setPalette(skipPalette);
    m_tinting = false;
    update();
}

// Handles palette changes that come from outside; those raised by retint itself are left out
// through m_tinting. The tint goes first, so the green labels are painted over it and not the
// other way round.
void SetupAssistantView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new theme on the window: the tint and the green labels follow it.
    if (event->type() == QEvent::PaletteChange && !m_tinting) {
        retint();
        if (auto* doneTitle = findChild<QLabel*>(QStringLiteral("doneTitle")))
            paintGreen(doneTitle);
        // Paints the "Enabled" label green again for the new appearance when the permission is
        // granted, and refreshes the colours of the status symbols.
        render();
    }
}

void SetupAssistantView::paintEvent(QPaintEvent*)
{
    // The scroll area's viewport and its content do not fill their own background, so what is
    // painted here shows through behind the steps.
    QPainter painter(this);
    painter.fillRect(rect(), ZezerEzudu::background().resolve(Theme::appearanceOf(this)));
}

void SetupAssistantView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A further show event without a hide between them is not a new appearance on screen and must
    // not start another refresh.
    if (m_onScreen)
        return;
    m_onScreen = true;
    // Each time it comes on screen: one refresh, so the rows show the permissions as they stand now.
    run([](AppCoordinator* owner) { return owner->refresh(owner->context().now()); });
    // Needs m_onScreen set above: coming back on the permissions step starts the loop again.
    updatePermissionsRefresh();
}

void SetupAssistantView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_onScreen = false;
    // m_onScreen is false by now, so this stops the loop whatever the step is, and a hidden
    // assistant does not go on refreshing.
    updatePermissionsRefresh();
}

// Decides from the step and the visibility together, so it is called after a change to either.
// Calling it without a real change does no harm: start returns at once while running, and stop
// while stopped.
void SetupAssistantView::updatePermissionsRefresh()
{
    if (m_step == Step::permissions && m_onScreen)
        m_refreshLoop->start();
    else
        m_refreshLoop->stop();
}

// The one way this view starts coordinator work. The work gets the coordinator as its argument, so
// the callers' lambdas need not capture the view for it; after is optional and meant for what has
// to follow the work.
void SetupAssistantView::run(std::function<QCoro::Task<void>(AppCoordinator*)> work, std::function<void()> after)
{
    // Counted before the work is handed over, so the count is right even if the work ends at once.
    ++m_pendingTasks;
    runOnCoordinator(m_coordinator, std::move(work), this, [this, after = std::move(after)] {
        // Lowered before after is called, so that after, which may end the assistant, does not
        // find its own task still counted.
        --m_pendingTasks;
        if (after)
            after();
    });
}
